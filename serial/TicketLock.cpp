// SPDX-License-Identifier: MIT
#include "TicketLock.h"

namespace cserialport
{

void CTicketLock::Create()
{
    pthread_mutex_init(&m_mutex, nullptr);
    pthread_cond_init(&m_turn, nullptr);
    // Equal counters mean a free lock: the first caller draws ticket 0 and enters at once.
    m_uNext = 0;
    m_uServing = 0;
}

void CTicketLock::Destroy()
{
    pthread_cond_destroy(&m_turn);
    pthread_mutex_destroy(&m_mutex);
}

void CTicketLock::Lock()
{
    pthread_mutex_lock(&m_mutex);
    const unsigned long ticket = m_uNext++;
    while (ticket != m_uServing)
        pthread_cond_wait(&m_turn, &m_mutex);
    // The holder keeps its number, not this mutex, so others can draw tickets meanwhile.
    pthread_mutex_unlock(&m_mutex);
}

void CTicketLock::Unlock()
{
    pthread_mutex_lock(&m_mutex);
    // An Unlock without its Lock would skip a number and leave the caller who draws it waiting.
    ++m_uServing;
    pthread_cond_broadcast(&m_turn); // the next ticket may belong to any of the waiters
    pthread_mutex_unlock(&m_mutex);
}

} // namespace cserialport
