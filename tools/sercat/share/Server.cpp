// SPDX-License-Identifier: MIT
#include "share/Server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sercat
{
namespace share
{

namespace
{

// How a dead peer is found: keepalive probes after 10 s of silence, 5 s apart, 3 of
// them; and data it has not acknowledged for 30 s.
constexpr int kKeepIdleS = 10;
constexpr int kKeepIntervalS = 5;
constexpr int kKeepCount = 3;
constexpr unsigned int kUserTimeoutMs = 30000;
constexpr int kSendBuffer = 64 * 1024;
// The writer is not read while this much waits for it.
constexpr std::size_t kWriterHoldBack = std::size_t{256} * 1024;

// The numeric flags keep getnameinfo from asking a name server, which could hold up the poll loop.
// If it fails, the "?" defaults may stand in the name.
std::string peerName(const struct sockaddr_storage& address)
{
    char host[NI_MAXHOST] = "?", port[NI_MAXSERV] = "?";
    ::getnameinfo(reinterpret_cast<const struct sockaddr*>(&address), sizeof address, host, sizeof host, port,
                  sizeof port, NI_NUMERICHOST | NI_NUMERICSERV);
    return std::strchr(host, ':') != nullptr ? std::string("[") + host + "]:" + port : std::string(host) + ":" + port;
}

void sendText(int fd, const std::string& text)
{
    // Best effort, to a client about to be closed or told once: a full socket drops it.
    const ssize_t sent = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    (void)sent;
}

// What a watcher's commands meet: the port's settings as they are, each command
// answered as its query, and nothing changed (only the writer sets the port).
class CSettingsAsTheyAre : public CComPortTarget
{
public:
    explicit CSettingsAsTheyAre(CComPortTarget& port) : m_port(port) {}
    // RFC 2217 takes the value 0 in this command and the next three as a question for the current
    // setting, so the value asked for is thrown away and 0 goes on.
    std::uint32_t BaudRate(std::uint32_t) override { return m_port.BaudRate(0); }
    std::uint8_t DataSize(std::uint8_t) override { return m_port.DataSize(0); }
    std::uint8_t Parity(std::uint8_t) override { return m_port.Parity(0); }
    std::uint8_t StopSize(std::uint8_t) override { return m_port.StopSize(0); }
    // Control codes cover several settings, each with a query code of its own, so a plain 0 would
    // not do here: the query has to be found from the code that came.
    std::uint8_t Control(std::uint8_t control) override { return m_port.Control(ControlQuery(control)); }
    void Purge(std::uint8_t) override {}
    std::uint8_t ModemState() override { return m_port.ModemState(); }

private:
    CComPortTarget& m_port;
};

} // namespace

// A port alone keeps the address already in setup. setup is written only after every check has
// passed, so a failure leaves it as it was.
bool ParseListenAddress(const std::string& text, CListenSetup& setup, std::string& error)
{
    std::string address = setup.address, port = text;
    if (!text.empty() && text[0] == '[')
    {
        // For "[::1]:4000", close is 4: the address is the 3 characters from 1, "::1", and the
        // port starts at 6, after both characters of "]:".
        const std::size_t close = text.find("]:");
        if (close == std::string::npos)
        {
            error = "'" + text + "' is no [ADDRESS]:PORT";
            return false;
        }
        address = text.substr(1, close - 1);
        port = text.substr(close + 2);
    }
    else if (text.find(':') != std::string::npos)
    {
        // The split is at the last colon, so a bare "::1:4000" gives the address "::1", whose own
        // colons show that the brackets were left out.
        const std::size_t colon = text.rfind(':');
        address = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (address.find(':') != std::string::npos)
        {
            error = "an IPv6 address goes in brackets: [" + address + "]:" + port;
            return false;
        }
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long number = std::strtoul(port.c_str(), &end, 10);
    // strtoul skips blanks and takes a sign, so the first character must be a digit; *end catches
    // trailing text as in "4000x", and errno a number too large for unsigned long. An empty
    // address comes from ":4000" or "[]:4000".
    if (port.empty() || port[0] < '0' || port[0] > '9' || *end != '\0' || errno != 0 || number > 65535 ||
        address.empty())
    {
        error = "'" + text + "' is no [ADDRESS:]PORT (a port from 0 to 65535)";
        return false;
    }
    setup.address = address;
    setup.port = port;
    return true;
}

// One connection: its queue, its telnet state, what it asked for.
struct CShareServer::CClient : public CTelnetHandler
{
    // Takes over the socket: the destructor closes it, so erasing a client from m_clients is what
    // ends its connection.
    CClient(CShareServer& owner, int socket, std::string address, unsigned long number)
        : server(owner), fd(socket), peer(std::move(address)), id(number)
    {
    }
    ~CClient() override { ::close(fd); }
    CClient(const CClient&) = delete;
    CClient& operator=(const CClient&) = delete;

    // The decoder calls these three while it works through a chunk; each passes the client along,
    // so that the server knows whose bytes they are.
    void Data(const char* data, std::size_t size) override { server.fromClient(*this, data, size); }
    void Negotiation(unsigned char verb, unsigned char option) override { server.negotiated(*this, verb, option); }
    void Subnegotiation(unsigned char option, const std::string& value) override
    {
        server.subnegotiated(*this, option, value);
    }
    std::string Name() const { return "client " + std::to_string(id) + " (" + peer + ")"; }
    // Either direction is enough, since a client may open the option with WILL or with DO.
    bool ComPort() const { return we[kOptionComPort] == eOn || they[kOptionComPort] == eOn; }

    enum eOption : unsigned char
    {
        eOff,
        eRequested, // we asked; the answer decides
        eOn,
        eRefused // refused once: not again
    };
    CShareServer& server;
    int fd;
    std::string peer;
    unsigned long id;
    CTelnetDecoder decoder;
    CComPortClient com;
    // Bytes waiting for the socket, already escaped for telnet where that applies: queue() appends
    // at the end, write() takes from the front.
    std::string out;
    bool toldWatcher = false;
    bool notified = false; // the first NOTIFY-MODEMSTATE went
    // Setting this only marks the client. OnReady and Deliver erase the marked ones once their
    // loops over the clients are done.
    std::string gone;      // why it is let go, once set
    // Indexed by option code, so 256 entries cover every unsigned char. "we" is what this end does
    // (settled by DO and DONT), "they" what the client does (WILL and WONT); all start as eOff,
    // the enumerator with value 0.
    eOption we[256] = {};
    eOption they[256] = {};
};

CShareServer::CShareServer(CShareHost& host) : m_host(host)
{
}

CShareServer::~CShareServer()
{
    m_clients.clear();
    if (m_iListenFd >= 0)
        ::close(m_iListenFd);
}

bool CShareServer::Listen(const CListenSetup& setup, std::string& error)
{
    m_setup = setup;
    struct addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    struct addrinfo* found = nullptr;
    // With AI_NUMERICHOST the address must be a literal one; a host name fails here instead of
    // being looked up.
    const int looked = ::getaddrinfo(setup.address.c_str(), setup.port.c_str(), &hints, &found);
    if (looked != 0)
    {
        error = "cannot listen on " + setup.address + ":" + setup.port + ": " + ::gai_strerror(looked);
        return false;
    }
    // Non-blocking, so that accept4 returns at once if a connection went away between the poll and
    // the call.
    const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int yes = 1;
    // The chain stops at the first step that fails, so errno tells of that step. SO_REUSEADDR lets
    // a restarted server bind while old connections on the port are still in TIME_WAIT.
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
        ::bind(fd, found->ai_addr, found->ai_addrlen) != 0 || ::listen(fd, 8) != 0)
    {
        error = "cannot listen on " + setup.address + ":" + setup.port + ": " + std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        ::freeaddrinfo(found);
        return false;
    }
    ::freeaddrinfo(found);
    m_iListenFd = fd;
    // Asked back from the kernel, because with port 0 the real port is known only after bind.
    struct sockaddr_storage bound = {};
    socklen_t length = sizeof bound;
    ::getsockname(fd, reinterpret_cast<struct sockaddr*>(&bound), &length);
    m_sWhere = peerName(bound);
    return true;
}

void CShareServer::AddWaits(std::vector<struct pollfd>& waits) const
{
    // The order is what OnReady relies on: the listening socket first, then the clients as they
    // stand in m_clients.
    waits.push_back({m_iListenFd, POLLIN, 0});
    for (std::size_t i = 0; i < m_clients.size(); ++i)
    {
        const CClient& client = *m_clients[i];
        // The writer is read only as fast as the device takes its bytes, and only while it
        // reads what comes back (a device that echoes would fill its queue otherwise);
        // watchers always, for what they send is dropped.
        const bool writerMay = m_host.TakesInput() && client.out.size() < kWriterHoldBack;
        // Index 0 is the writer. With events at 0, poll still reports POLLHUP and POLLERR, so a
        // lost writer is noticed even while it is held back.
        short events = (i > 0 || writerMay) ? POLLIN : 0;
        // POLLOUT is asked for only when something waits: an idle socket is nearly always
        // writable, and poll would return at once, over and over. A suspended client's queue still
        // fills, up to kMostQueued.
        if (!client.out.empty() && !client.com.suspended)
            events |= POLLOUT;
        waits.push_back({client.fd, events, 0});
    }
}

void CShareServer::OnReady(const std::vector<struct pollfd>& waits, std::size_t first)
{
    // The clients as they were when the waits were made: the results are theirs.
    const std::size_t count = std::min(m_clients.size(), waits.size() - first - 1);
    std::vector<CClient*> polled;
    for (std::size_t i = 0; i < count; ++i)
        polled.push_back(m_clients[i].get());
    for (std::size_t i = 0; i < count; ++i)
    {
        const short revents = waits[first + 1 + i].revents;
        CClient& client = *polled[i];
        // A hang-up or an error goes to read() as well, since recv is what tells an orderly end
        // from a failure and gives the reason.
        if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0 && client.gone.empty())
            read(client);
        if ((revents & POLLOUT) != 0 && client.gone.empty())
            write(client);
    }
    // Backwards, so that an erase does not shift the indices still to come, and so that the writer
    // goes last. With A, B, C and both A and B gone, B is dropped first and C takes over from A;
    // forwards, B would be named writer just before its own drop.
    for (std::size_t i = m_clients.size(); i-- > 0;)
        if (!m_clients[i]->gone.empty())
            drop(i, m_clients[i]->gone);
    // Last, so that places freed by the drops above count for the newcomer, which has no entry in
    // these waits.
    if ((waits[first].revents & POLLIN) != 0)
        accept();
}

// Takes one connection a call; poll reports the listening socket again while others wait.
void CShareServer::accept()
{
    struct sockaddr_storage address = {};
    socklen_t length = sizeof address;
    const int fd =
        ::accept4(m_iListenFd, reinterpret_cast<struct sockaddr*>(&address), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
        return;
    const std::string peer = peerName(address);
    // A client over the limit is accepted first all the same, so that it can be told why before
    // the close.
    if (m_clients.size() >= m_setup.clients)
    {
        sendText(fd, "sercat: " + std::to_string(m_setup.clients) +
                         (m_setup.clients == 1 ? " client already shares" : " clients already share") +
                         " this port; try later\r\n");
        ::close(fd);
        m_host.Log("refused " + peer + ": " + std::to_string(m_setup.clients) + " clients already");
        return;
    }
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &yes, sizeof yes);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepIdleS, sizeof kKeepIdleS);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepIntervalS, sizeof kKeepIntervalS);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepCount, sizeof kKeepCount);
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &kUserTimeoutMs, sizeof kUserTimeoutMs);
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes); // an echo goes back at once
    // The kernel's own buffer stays small, so that a client that stops reading meets
    // its queue's bound, not megabytes of socket buffer.
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSendBuffer, sizeof kSendBuffer);
    // Added at the back, which keeps the oldest at the front: a newcomer writes at once only when
    // it is alone. Ids count up and are not handed on when a client leaves, so log lines stay
    // distinct.
    m_clients.emplace_back(new CClient(*this, fd, peer, m_uNextId++));
    CClient& client = *m_clients.back();
    m_host.Log(client.Name() + " connected" + (m_clients.size() == 1 ? ", and writes" : ", and watches"));
    if (m_setup.telnet)
        startTelnet(client);
}

void CShareServer::startTelnet(CClient& client)
{
    // Binary both ways, no go-aheads, and the device's echo (a telnet client then sends
    // each key as it is typed and echoes nothing itself). COM-PORT-OPTION is the client's
    // to ask for.
    std::string offer;
    // Marked eRequested as it is offered, so that the client's DO is taken as the answer and gets
    // none in return. The whole offer is 3 WILLs and 2 DOs of 3 bytes each, 15 bytes.
    for (const unsigned char option : {kOptionEcho, kOptionSuppressGoAhead, kOptionBinary})
    {
        offer += NegotiationBytes(kWill, option);
        client.we[option] = CClient::eRequested;
    }
    for (const unsigned char option : {kOptionSuppressGoAhead, kOptionBinary})
    {
        offer += NegotiationBytes(kDo, option);
        client.they[option] = CClient::eRequested;
    }
    queue(client, offer);
}

void CShareServer::negotiated(CClient& client, unsigned char verb, unsigned char option)
{
    // RFC 1143's rule in short: an answer only where the state changes, so that no two
    // ends ever loop; an option refused once is not refused again.
    const bool weDo = option == kOptionBinary || option == kOptionSuppressGoAhead || option == kOptionEcho ||
                      option == kOptionComPort;
    // Echo is missing here: a client that echoed would send the device's own output back to it.
    // Its WILL ECHO gets a DONT.
    const bool theyMay = option == kOptionBinary || option == kOptionSuppressGoAhead || option == kOptionComPort;
    const bool asksUs = verb == kDo || verb == kDont;
    // DO and DONT speak of what this end does, WILL and WONT of what the client does, so the verb
    // picks the table as well as the answer.
    CClient::eOption& state = asksUs ? client.we[option] : client.they[option];
    const bool yes = verb == kDo || verb == kWill;
    const bool agreed = asksUs ? weDo : theyMay;
    std::string answer;
    if (yes && agreed)
    {
        // From eRequested the client is answering our offer, and from eOn nothing changes, so both
        // stay silent: WILL ECHO out, DO ECHO in, state eOn, no reply.
        if (state == CClient::eOff || state == CClient::eRefused)
            answer = NegotiationBytes(asksUs ? kWill : kDo, option);
        state = CClient::eOn;
    }
    else if (yes)
    {
        if (state != CClient::eRefused)
            answer = NegotiationBytes(asksUs ? kWont : kDont, option);
        state = CClient::eRefused;
    }
    else
    {
        // Only an option that was on is confirmed as off. From eRequested the client has just
        // declined our offer, which needs no reply.
        if (state == CClient::eOn)
            answer = NegotiationBytes(asksUs ? kWont : kDont, option);
        state = CClient::eOff;
    }
    queue(client, answer);
    // Comes after the answer is queued, so that the client sees the option agreed before the first
    // notice. notified keeps a client that agrees in both directions from getting it twice. If the
    // lines are not known yet, ModemState sends the first notice.
    if (option == kOptionComPort && client.ComPort() && !client.notified && m_bModemStateKnown)
    {
        client.notified = true;
        queue(client, SubnegotiationBytes(kOptionComPort, ModemStateNotice(m_uModemState, client.com)));
    }
}

void CShareServer::subnegotiated(CClient& client, unsigned char option, const std::string& value)
{
    if (option != kOptionComPort)
        return; // an option not agreed: nothing to do with it
    std::string reply;
    CSettingsAsTheyAre asTheyAre(m_host.Port());
    // Chosen anew for each command, so a watcher that moves up sets the port from its next command
    // on.
    CComPortTarget& target = &client == writer() ? m_host.Port() : asTheyAre;
    // A command that is not understood costs the client nothing but a log line, unlike a decoder
    // error in read(), which ends the connection.
    if (!ComPortCommand(value, target, client.com, reply))
    {
        m_host.Log(client.Name() + ": an RFC 2217 command not understood, ignored");
        return;
    }
    if (!reply.empty())
        queue(client, SubnegotiationBytes(kOptionComPort, reply));
}

CShareServer::CClient* CShareServer::writer()
{
    return m_clients.empty() ? nullptr : m_clients.front().get();
}

void CShareServer::fromClient(CClient& client, const char* data, std::size_t size)
{
    // Whoever is at the front when the bytes arrive is the writer; what a client sent as a watcher
    // is not kept for later.
    if (&client == writer())
    {
        m_host.FromWriter(data, size);
        return;
    }
    if (!client.toldWatcher)
    {
        client.toldWatcher = true;
        queue(client, "\r\nsercat: another client writes to this port; what you send is dropped\r\n");
    }
}

// One recv of at most 4096 bytes a call. What is left shows in the next poll, so a busy client
// does not keep the others waiting, and AddWaits asks TakesInput again before more is read from
// the writer.
void CShareServer::read(CClient& client)
{
    char chunk[4096];
    const ssize_t n = ::recv(client.fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    if (n <= 0)
    {
        client.gone = n == 0 ? "disconnected" : std::string("lost: ") + std::strerror(errno);
        return;
    }
    std::string error;
    // Raw mode goes round the decoder, so a 0xff byte is plain data there. In telnet mode the
    // decoder keeps its state between calls, as a command may be split across two reads.
    if (!m_setup.telnet)
        fromClient(client, chunk, static_cast<std::size_t>(n));
    else if (!client.decoder.Take(chunk, static_cast<std::size_t>(n), client, error))
        client.gone = "let go: " + error;
}

void CShareServer::write(CClient& client)
{
    // MSG_NOSIGNAL turns a write to a closed connection into an error here; without it SIGPIPE
    // could end the whole program. The kernel may take only part, and just that part leaves the
    // queue.
    const ssize_t n = ::send(client.fd, client.out.data(), client.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0)
        client.out.erase(0, static_cast<std::size_t>(n));
    else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        client.gone = std::string("lost: ") + std::strerror(errno);
}

void CShareServer::queue(CClient& client, const std::string& bytes)
{
    // A client already marked gets nothing more, which also keeps the first reason from being
    // overwritten here.
    if (bytes.empty() || !client.gone.empty())
        return;
    // All or nothing, so that no client gets a chunk with a hole in it: with 1048000 bytes
    // waiting, 4096 more would make 1052096, over the 1048576 allowed, and the client is let go.
    // It is only marked, because callers may be looping over m_clients.
    if (client.out.size() + bytes.size() > kMostQueued)
    {
        client.gone = "let go: it did not read, and " + std::to_string(client.out.size()) + " bytes waited for it";
        return;
    }
    client.out += bytes;
}

void CShareServer::drop(std::size_t index, const std::string& why)
{
    const bool wasWriter = index == 0;
    // Logged before the erase: why refers to the client's own gone string, which dies with it.
    m_host.Log(m_clients[index]->Name() + " " + why);
    m_clients.erase(m_clients.begin() + static_cast<std::ptrdiff_t>(index));
    if (wasWriter && !m_clients.empty())
    {
        CClient& next = *m_clients.front();
        m_host.Log(next.Name() + " writes now");
        // Only a client that was told its input is dropped hears of the change; the others never
        // learned that they were watching.
        if (next.toldWatcher)
            queue(next, "\r\nsercat: you write to this port now\r\n");
    }
}

void CShareServer::Deliver(const char* data, std::size_t size)
{
    if (size == 0)
        return;
    // Escaped once for all the clients, not once for each.
    const std::string bytes = m_setup.telnet ? EscapeIac(data, size) : std::string(data, size);
    for (const std::unique_ptr<CClient>& client : m_clients)
        queue(*client, bytes);
    // Apart from the loop above, since an erase there would break its iteration; backwards for the
    // same reason as in OnReady.
    for (std::size_t i = m_clients.size(); i-- > 0;)
        if (!m_clients[i]->gone.empty())
            drop(i, m_clients[i]->gone);
}

void CShareServer::ModemState(std::uint8_t state)
{
    // The first report has nothing to be compared with, so it is no change and carries no deltas.
    const bool changed = m_bModemStateKnown && state != m_uModemState;
    std::uint8_t deltas = 0;
    if (changed)
    {
        const std::uint8_t flipped = state ^ m_uModemState;
        // CD, DSR and CTS (bits 7, 5, 4) have their deltas four bits lower, for either direction;
        // RI counts only when it falls, as 0x04. From 0x30 to 0xb0, CD rises and 0xb8 is sent;
        // from 0x70 to 0x30, the ring ends and 0x34 is sent.
        deltas = static_cast<std::uint8_t>(((flipped & 0xb0) >> 4) |
                                           ((m_uModemState & 0x40) != 0 && (state & 0x40) == 0 ? 0x04 : 0));
    }
    // Kept even when there is no one to tell, for negotiated() to send to a client that agrees to
    // the option later.
    m_uModemState = state;
    m_bModemStateKnown = true;
    if (!m_setup.telnet)
        return;
    for (const std::unique_ptr<CClient>& client : m_clients)
    {
        // Without a change, the state still goes to a client that has had no notice yet.
        if (!client->ComPort() || (!changed && client->notified))
            continue;
        client->notified = true;
        queue(*client, SubnegotiationBytes(kOptionComPort, ModemStateNotice(state | deltas, client->com)));
    }
}

} // namespace share
} // namespace sercat
