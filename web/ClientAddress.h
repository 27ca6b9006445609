#pragma once
// Who is asking: the address a request really came from. Forwarding headers (Forwarded,
// X-Forwarded-For, X-Real-IP) are anyone's to write, so they are read only when the peer is
// one of the proxies named as trusted; from anybody else they are ignored, and their mere
// presence means the peer is not the client (it is some proxy we know nothing about).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/network_v4.hpp>
#include <boost/asio/ip/network_v6.hpp>

namespace web {

// A list of addresses and ranges ("10.0.0.0/8, 192.0.2.7, ::1, fd00::/8").
class AddressRanges {
public:
  AddressRanges() = default;
  // Throws std::invalid_argument naming the first entry that is no address or range.
  static AddressRanges parse(std::string_view list);
  bool contains(const boost::asio::ip::address& address) const;
  bool empty() const { return v4_.empty() && v6_.empty(); }

private:
  std::vector<boost::asio::ip::network_v4> v4_;
  std::vector<boost::asio::ip::network_v6> v6_;
};

// An IPv4-mapped IPv6 address as the IPv4 address it is.
boost::asio::ip::address plainAddress(const boost::asio::ip::address& address);
bool isLoopback(const boost::asio::ip::address& address);

struct ForwardingHeaders {
  std::vector<std::string_view> forwarded;        // every Forwarded field, in order
  std::vector<std::string_view> forwardedFor;     // every X-Forwarded-For field, in order
  std::vector<std::string_view> realIp;           // every X-Real-IP field
  bool any() const { return !forwarded.empty() || !forwardedFor.empty() || !realIp.empty(); }
};

struct ClientAddress {
  boost::asio::ip::address address;
  // The request named a client that no trusted proxy vouched for: the peer is a proxy of
  // some kind and the real client is unknown.
  bool unvouched = false;
};

// The one forwarding header the trusted proxies write: the others are never read, since a
// proxy passes on whatever a visitor wrote in a header it does not set itself.
enum class ForwardedHeader { XForwardedFor, Forwarded, XRealIp };
// The header named "x-forwarded-for", "forwarded" or "x-real-ip" (any case); nothing else.
std::optional<ForwardedHeader> forwardedHeaderNamed(std::string_view name);

// The client of a request from `peer`: walking the chain of the chosen header from the
// nearest hop, every hop that is a trusted proxy passes on the address it was given; the
// first one that is not is the client. A hop that cannot be read ("unknown", an obfuscated
// name, garbage) is no trusted proxy either: the client is then unknown, given as the
// unspecified address "::" (never loopback, never trusted) and unvouched; so is the client of
// a trusted proxy that sends none of the chosen header but some other forwarding header.
ClientAddress resolveClient(const boost::asio::ip::address& peer, const ForwardingHeaders& headers,
                            const AddressRanges& trustedProxies,
                            ForwardedHeader family = ForwardedHeader::XForwardedFor);

// The key a client address is counted under by every per-address limit: an IPv4 address as
// it is, an IPv6 address by its /64 ("2001:db8:1:2::/64"), which a single subscriber holds
// whole and may fill with as many addresses as it likes. Text that is no address stays as it is.
std::string limitKeyOf(std::string_view address);

// ---- the name a request asks for -------------------------------------------------------
// A page on another site whose name resolves to this machine (DNS rebinding) reaches the
// server with that site's name in Host; only the names the server goes by are answered.

// The host of a Host header or a configured name: lower case, without port, brackets or a
// final dot ("[::1]:8077" -> "::1", "Example.COM." -> "example.com").
std::string normalisedHost(std::string_view host);
// "localhost", the machine's host name and every address of its network interfaces.
std::vector<std::string> machineHostNames();
// Whether `hostHeader` names one of `allowed` (normalised); "*" in the list allows any.
bool hostAllowed(std::string_view hostHeader, const std::vector<std::string>& allowed);
// Whether a Host header is a name, an IPv4 address or a bracketed IPv6 address with at most a
// port: nothing else ("localhost:80@evil", a path, a second colon) may be read as some host.
bool hostHeaderWellFormed(std::string_view hostHeader);

}  // namespace web
