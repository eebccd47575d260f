// SPDX-License-Identifier: MIT
#include "remote/Address.h"

#include <algorithm>
#include <cstdlib>

namespace sercat
{
namespace remote
{

namespace
{

const char kRfc2217[] = "rfc2217://";
const char kSocket[] = "socket://";

bool startsWith(const std::string& text, const char* start)
{
    return text.compare(0, std::char_traits<char>::length(start), start) == 0;
}

bool allDigits(const std::string& text)
{
    // Empty text is refused too, so 'timeout=' without a number and 'HOST:' without a port fail
    // here.
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// One option of those after '?'.
bool takeOption(const std::string& option, CAddress& address, std::string& error)
{
    if (option == "ign_set_control")
    {
        address.waitForControl = false;
        return true;
    }
    // At most four digits reach atoi, so it cannot overflow: 'timeout=600' gives 600000 ms, while
    // 601 or 0 falls through to the error.
    if (option.compare(0, 8, "timeout=") == 0 && allDigits(option.substr(8)) && option.size() <= 8 + 4)
    {
        const int seconds = std::atoi(option.c_str() + 8);
        if (seconds >= 1 && seconds <= 600)
        {
            address.answerMs = seconds * 1000;
            return true;
        }
    }
    error = "unknown option '" + option + "' (timeout=SECONDS, ign_set_control)";
    return false;
}

} // namespace

bool IsUrl(const std::string& name)
{
    return startsWith(name, kRfc2217) || startsWith(name, kSocket);
}

bool ParseAddress(const std::string& url, CAddress& address, std::string& error)
{
    // Nothing of an earlier parse is left: kind, answerMs and waitForControl start from their
    // defaults.
    address = CAddress();
    std::string rest;
    if (startsWith(url, kRfc2217))
        rest = url.substr(sizeof kRfc2217 - 1);
    else if (startsWith(url, kSocket))
    {
        address.kind = eKindRaw;
        rest = url.substr(sizeof kSocket - 1);
    }
    else
    {
        error = "not a URL (rfc2217://HOST:PORT or socket://HOST:PORT)";
        return false;
    }
    // The options are cut off first, so a colon or bracket in them is not taken for part of
    // HOST:PORT.
    const std::size_t query = rest.find('?');
    const std::string options = query == std::string::npos ? std::string() : rest.substr(query + 1);
    if (query != std::string::npos)
        rest.resize(query);
    // With '<=' an empty option is looked at as well, and refused: '?' alone, or the end of
    // 'timeout=5&'. After the last option at is size + 1, which ends the loop.
    for (std::size_t at = 0; query != std::string::npos && at <= options.size();)
    {
        const std::size_t end = std::min(options.find('&', at), options.size());
        if (!takeOption(options.substr(at, end - at), address, error))
            return false;
        at = end + 1;
    }
    std::size_t colon = 0;
    if (!rest.empty() && rest[0] == '[')
    {
        // For '[::1]:2000' close is 4 and the host '::1'; colon is then 5, the place from which
        // the port is cut.
        const std::size_t close = rest.find(']');
        if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':')
        {
            error = "an IPv6 address goes as [ADDRESS]:PORT";
            return false;
        }
        address.host = rest.substr(1, close - 1);
        colon = close + 1;
    }
    else
    {
        // The last colon divides, so '::1:2000' without brackets gives the host '::1', which is
        // refused below for its own colon.
        colon = rest.rfind(':');
        if (colon != std::string::npos)
            address.host = rest.substr(0, colon);
    }
    if (colon == std::string::npos || address.host.empty())
    {
        error = "HOST:PORT expected after the scheme";
        return false;
    }
    // A host is a name or an address: what else it holds would reach the resolver.
    if (address.host.find_first_of(" \t\r\n/@[]") != std::string::npos ||
        (rest[0] != '[' && address.host.find(':') != std::string::npos))
    {
        error = "'" + address.host + "' is no host name or address";
        return false;
    }
    address.port = rest.substr(colon + 1);
    // Five digits at most go to atol; longer or other text becomes 0 and fails the range check.
    const long port = allDigits(address.port) && address.port.size() <= 5 ? std::atol(address.port.c_str()) : 0;
    if (port < 1 || port > 65535)
    {
        error = "'" + address.port + "' is no TCP port (1 to 65535)";
        return false;
    }
    return true;
}

} // namespace remote
} // namespace sercat
