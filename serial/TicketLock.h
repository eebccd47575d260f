// SPDX-License-Identifier: MIT
// A lock that serves its callers in the order they came. A plain mutex hands itself to
// whichever thread asks first after a release, and that is most often the thread that
// just released it: a caller that writes in a loop then keeps IsBusy, Drain or Flush
// waiting for as long as it goes on. Here each caller takes a ticket and waits for its
// number, so a call waits at most for the calls that were waiting before it.
#ifndef CSERIALPORT_SERIAL_TICKETLOCK_H
#define CSERIALPORT_SERIAL_TICKETLOCK_H

#include <pthread.h>

namespace cserialport
{

class CTicketLock
{
public:
    CTicketLock() : m_mutex(), m_turn(), m_uNext(0), m_uServing(0) {}

    // The lock exists from Create to Destroy, as the port's other locks do.
    void Create();
    void Destroy();

    // Takes the next ticket and waits until it is served; Unlock serves the next one.
    void Lock();
    void Unlock();

    // The mutex that guards the tickets; tests see whether it was destroyed.
    const pthread_mutex_t* Mutex() const { return &m_mutex; }
    // The callers that hold the lock or wait for it: tests order their calls by it.
    unsigned long Callers()
    {
        pthread_mutex_lock(&m_mutex);
        const unsigned long callers = m_uNext - m_uServing;
        pthread_mutex_unlock(&m_mutex);
        return callers;
    }

    CTicketLock(const CTicketLock&) = delete;
    CTicketLock& operator=(const CTicketLock&) = delete;

private:
    pthread_mutex_t m_mutex;
    pthread_cond_t m_turn;
    unsigned long m_uNext;    // the ticket the next caller takes
    unsigned long m_uServing; // the ticket whose holder may go on
};

// Scoped hold of a CTicketLock.
class CTicketHold
{
public:
    explicit CTicketHold(CTicketLock& lock) : m_rLock(lock) { m_rLock.Lock(); }
    ~CTicketHold() { m_rLock.Unlock(); }

    CTicketHold(const CTicketHold&) = delete;
    CTicketHold& operator=(const CTicketHold&) = delete;

private:
    CTicketLock& m_rLock;
};

} // namespace cserialport

#endif // CSERIALPORT_SERIAL_TICKETLOCK_H
