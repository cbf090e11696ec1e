/*
 * Implements a poll(2) wait set and a wake pipe: Add appends pollfd entries whose indices stay
 * valid until Clear, and Wait polls them all, so adding a CWakePipe's read end lets another
 * thread's Signal end that wait.
 */
#include "net/socket_poll.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "net/blocking_socket.h"

namespace rn {

std::size_t CSocketPoll::Add(int descriptor, short events) {
    m_Fds.push_back({descriptor, events, 0});
    return m_Fds.size() - 1;
}

std::size_t CSocketPoll::Add(const CBlockingSocket& socket, short events) {
    return Add(socket.GetHandle(), events);
}

int CSocketPoll::Wait(int timeoutMs) {
    // Cleared first, so after an interrupted wait returns 0, Events reports nothing left over from
    // an earlier wait.
    for (pollfd& fd : m_Fds) fd.revents = 0;
    const int ready = ::poll(m_Fds.data(), m_Fds.size(), timeoutMs);
    if (ready < 0 && errno == EINTR) return 0;
    return ready;
}

bool CWakePipe::Open() {
    // Closing first keeps a second Open from leaking the earlier pipe's descriptors.
    Close();
    return ::pipe2(m_Ends, O_CLOEXEC) == 0;
}

void CWakePipe::Close() {
    for (int& end : m_Ends) {
        if (end >= 0) ::close(end);
        end = -1;
    }
}

void CWakePipe::Signal() {
    if (m_Ends[1] < 0) return;
    const char wake = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_Ends[1], &wake, 1);
}

}  // namespace rn
