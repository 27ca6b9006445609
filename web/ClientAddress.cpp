/*
 * Works out who a request is from and whether its Host header is acceptable. Forwarding headers of
 * the chosen family are split into a chain of hops, farthest first; resolveClient walks that chain
 * from the nearest hop while each hop is a trusted proxy. AddressRanges holds the trusted ranges
 * with their host bits cleared, so that contains only has to mask the address. Every address read
 * goes through plainAddress, so an IPv4-mapped IPv6 peer is matched as IPv4. The Host helpers
 * normalise names the same way for the header and for the list of allowed names.
 */
#include "web/ClientAddress.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include <ifaddrs.h>
#include <netdb.h>
#include <unistd.h>

#include "web/HttpText.h"

namespace web {

namespace ip = boost::asio::ip;

namespace {

// Calls `each` with every trimmed piece between separators, empty ones included: "a,,b" gives "a",
// "" and "b", and an empty list gives one empty item. When no separator is left, substr(0, npos)
// yields the whole rest.
template <class F> void forEachItem(std::string_view list, char separator, F each) {
  while (true) {
    std::size_t end = list.find(separator);
    each(trimSpace(list.substr(0, end)));
    if (end == std::string_view::npos) return;
    list.remove_prefix(end + 1);
  }
}

std::optional<ip::address> addressOf(std::string_view text) {
  boost::system::error_code ec;
  ip::address address = ip::make_address(std::string(text), ec);
  if (ec) return std::nullopt;
  return plainAddress(address);
}

// One hop as a proxy writes it: "192.0.2.1", "192.0.2.1:4711", "2001:db8::1",
// "[2001:db8::1]:4711", quoted or not.
std::optional<ip::address> hopAddress(std::string_view text) {
  text = trimSpace(text);
  // Forwarded quotes values that hold a colon, as in for="[2001:db8::1]:4711"; one pair of quotes
  // is stripped.
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
  if (text.starts_with('[')) {
    std::size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // Whatever follows the bracket, such as a port, is ignored.
    return addressOf(text.substr(1, close - 1));
  }
  if (std::count(text.begin(), text.end(), ':') == 1) text = text.substr(0, text.find(':'));
  return addressOf(text);
}

// The for= value of one element of a Forwarded field ("for=192.0.2.60;proto=http").
std::string_view forwardedFor(std::string_view element) {
  std::string_view found;
  // If for= appears more than once, the last one wins; with none, the empty result makes
  // hopAddress fail, so the element counts as an unreadable hop.
  forEachItem(element, ';', [&](std::string_view pair) {
    std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos) return;
    std::string_view name = trimSpace(pair.substr(0, eq));
    // OR-ing with 0x20 lowers ASCII letters, so "FOR" and "For" match too.
    if (name.size() == 3 && (name[0] | 0x20) == 'f' && (name[1] | 0x20) == 'o' && (name[2] | 0x20) == 'r')
      found = trimSpace(pair.substr(eq + 1));
  });
  return found;
}

// The hops the chosen header names, farthest first; an unreadable hop is kept as nothing.
std::vector<std::optional<ip::address>> chainOf(const ForwardingHeaders& headers, ForwardedHeader family) {
  std::vector<std::optional<ip::address>> chain;
  switch (family) {
    case ForwardedHeader::Forwarded:
      // Repeated fields are read in order and each is split on commas, so hops spread over several
      // fields keep one order.
      for (std::string_view field : headers.forwarded)
        forEachItem(field, ',', [&](std::string_view element) { chain.push_back(hopAddress(forwardedFor(element))); });
      break;
    case ForwardedHeader::XForwardedFor:
      for (std::string_view field : headers.forwardedFor)
        forEachItem(field, ',', [&](std::string_view hop) { chain.push_back(hopAddress(hop)); });
      break;
    case ForwardedHeader::XRealIp:
      // Only one address can be meant; several fields are a chain nobody can read.
      if (!headers.realIp.empty())
        chain.push_back(headers.realIp.size() == 1 ? hopAddress(headers.realIp.front()) : std::nullopt);
      break;
  }
  return chain;
}

}  // namespace

ip::address plainAddress(const ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    return ip::make_address_v4(ip::v4_mapped, address.to_v6());
  return address;
}

bool isLoopback(const ip::address& address) { return plainAddress(address).is_loopback(); }

AddressRanges AddressRanges::parse(std::string_view list) {
  AddressRanges ranges;
  std::string normalised(list);
  std::replace(normalised.begin(), normalised.end(), ' ', ',');
  forEachItem(normalised, ',', [&](std::string_view item) {
    if (item.empty()) return;
    try {
      std::string text(item);
      // A bare address becomes a single-host range (/32 or /128); an unparsable one throws here
      // and is renamed in the handler below.
      if (text.find('/') == std::string::npos) {
        auto address = addressOf(text);
        if (!address) throw std::invalid_argument("");
        text += address->is_v4() ? "/32" : "/128";
      }
      if (text.find(':') != std::string::npos)
        ranges.v6_.push_back(ip::make_network_v6(text).canonical());
      else
        ranges.v4_.push_back(ip::make_network_v4(text).canonical());
    } catch (const std::exception&) {
      // Any parse failure, including a bad prefix length, is reported by naming the item as
      // written.
      throw std::invalid_argument("\"" + std::string(item) + "\" is no address or address range");
    }
  });
  return ranges;
}

bool AddressRanges::contains(const ip::address& given) const {
  ip::address address = plainAddress(given);
  if (address.is_v4()) {
    for (const auto& net : v4_)
      if (ip::network_v4(address.to_v4(), net.prefix_length()).canonical() == net) return true;
  } else {
    for (const auto& net : v6_)
      if (ip::network_v6(address.to_v6(), net.prefix_length()).canonical() == net) return true;
  }
  return false;
}

std::optional<ForwardedHeader> forwardedHeaderNamed(std::string_view name) {
  const std::string lowered = lowerAscii(trimSpace(name));
  if (lowered == "x-forwarded-for") return ForwardedHeader::XForwardedFor;
  if (lowered == "forwarded") return ForwardedHeader::Forwarded;
  if (lowered == "x-real-ip") return ForwardedHeader::XRealIp;
  return std::nullopt;
}

ClientAddress resolveClient(const ip::address& peer, const ForwardingHeaders& headers,
                            const AddressRanges& trustedProxies, ForwardedHeader family) {
  // An untrusted peer is the client; its forwarding headers are not read, but their presence alone
  // marks it unvouched.
  ip::address current = plainAddress(peer);
  if (!trustedProxies.contains(current)) return {current, headers.any()};
  auto chain = chainOf(headers, family);
  // A trusted proxy that names nobody is asking for itself (a health check, say); one that
  // passes on only headers it does not write forwards a visitor it does not tell us about.
  if (chain.empty()) return {headers.any() ? ip::address(ip::address_v6()) : current, true};
  for (auto hop = chain.rbegin(); hop != chain.rend(); ++hop) {
    // Whoever wrote an unreadable hop, a trusted proxy did not: the client is unknown, and
    // must not pass for the proxy that forwarded it (which may be loopback).
    if (!*hop) return {ip::address_v6(), true};
    current = **hop;
    if (!trustedProxies.contains(current)) return {current, false};
  }
  // Every hop was trusted, so the farthest one is taken as the client.
  return {current, false};
}

std::string limitKeyOf(std::string_view text) {
  std::optional<ip::address> address = addressOf(text);
  if (!address) return std::string(text);
  if (address->is_v4()) return address->to_string();
  // "2001:db8:1:2::5" becomes "2001:db8:1:2::/64", so one subscriber's addresses share one count.
  return ip::network_v6(address->to_v6(), 64).canonical().to_string();
}

std::string normalisedHost(std::string_view host) {
  host = trimSpace(host);
  if (host.starts_with('[')) {
    // Takes what lies between the brackets; a lone colon outside brackets is taken to start a
    // port.
    host = host.substr(1, host.find(']') == std::string_view::npos ? std::string_view::npos : host.find(']') - 1);
  } else if (std::count(host.begin(), host.end(), ':') == 1) {
    host = host.substr(0, host.find(':'));
  }
  if (host.ends_with('.')) host.remove_suffix(1);
  return lowerAscii(host);
}

std::vector<std::string> machineHostNames() {
  std::vector<std::string> names = {"localhost", "127.0.0.1", "::1"};
  char name[256] = {};
  // The buffer starts zeroed and one byte is held back, so the name stays terminated even if it is
  // cut short.
  if (gethostname(name, sizeof name - 1) == 0 && *name) names.push_back(normalisedHost(name));
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) == 0) {
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
      if (!entry->ifa_addr) continue;
      int family = entry->ifa_addr->sa_family;
      if (family != AF_INET && family != AF_INET6) continue;
      char text[NI_MAXHOST];
      // getnameinfo must be given the exact sockaddr size of the address family.
      socklen_t size = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
      if (getnameinfo(entry->ifa_addr, size, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0) continue;
      std::string address = text;
      // A link-local scope ("fe80::1%eth0") is dropped, since a Host header never carries it.
      if (auto percent = address.find('%'); percent != std::string::npos) address.erase(percent);
      names.push_back(normalisedHost(address));
    }
    freeifaddrs(list);
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

bool hostHeaderWellFormed(std::string_view hostHeader) {
  std::string_view host = trimSpace(hostHeader), port;
  if (host.starts_with('[')) {
    std::size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view inside = host.substr(1, close - 1), rest = host.substr(close + 1);
    // Inside the brackets only hex digits, colons and dots are accepted; after them only ":port".
    if (inside.empty() || inside.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos) return false;
    if (!rest.empty() && !rest.starts_with(':')) return false;
    port = rest.empty() ? rest : rest.substr(1);
  } else {
    std::size_t colon = host.find(':');
    // The first colon splits off the port, so a second colon ends up in the port and fails the
    // digit check.
    if (colon != std::string_view::npos) {
      port = host.substr(colon + 1);
      host = host.substr(0, colon);
    }
    // A name or an IPv4 address: no userinfo ("a@b"), no path, nothing a name cannot hold.
    if (host.empty() || host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._") !=
                            std::string_view::npos)
      return false;
  }
  // The port may have at most five digits and nothing but digits.
  return port.size() <= 5 && port.find_first_not_of("0123456789") == std::string_view::npos;
}

bool hostAllowed(std::string_view hostHeader, const std::vector<std::string>& allowed) {
  std::string host = normalisedHost(hostHeader);
  // Entries are compared as given, so the allowed list has to hold normalised names already.
  for (const std::string& name : allowed)
    if (name == "*" || name == host) return true;
  return false;
}

}  // namespace web
