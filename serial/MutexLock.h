// SPDX-License-Identifier: MIT
// Scoped hold of a pthread mutex, with an early Unlock() where the lock order needs
// one lock released before another.
#ifndef CSERIALPORT_SERIAL_MUTEXLOCK_H
#define CSERIALPORT_SERIAL_MUTEXLOCK_H

#include <pthread.h>

namespace cserialport
{

class CMutexLock
{
public:
    explicit CMutexLock(pthread_mutex_t& mutex) : m_rMutex(mutex), m_bHeld(true) { pthread_mutex_lock(&m_rMutex); }
    ~CMutexLock() { Unlock(); }

    void Unlock()
    {
        if (m_bHeld)
        {
            m_bHeld = false;
            pthread_mutex_unlock(&m_rMutex);
        }
    }

    CMutexLock(const CMutexLock&) = delete;
    CMutexLock& operator=(const CMutexLock&) = delete;

private:
    pthread_mutex_t& m_rMutex;
    bool m_bHeld;
};

} // namespace cserialport

#endif // CSERIALPORT_SERIAL_MUTEXLOCK_H
