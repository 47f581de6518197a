// Test MMS server: plain byte-level encodings of each standard's PDUs.
#include "iec61850/mms_test_server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace t32test {

namespace {

// Encodes a BER definite length: the short form below 128, 0x81 plus one octet below 256,
// otherwise 0x82 plus two big-endian octets. For example, 200 gives 81 C8 and 300 gives 82 01 2C.
Bytes Len(std::size_t n) {
  if (n < 128) return Bytes(1, char(n));
  if (n < 256) return Bytes{char(0x81), char(n)};
  return Bytes{char(0x82), char(n >> 8), char(n & 0xFF)};
}
// Builds one TLV: a single identifier octet, the length, then the contents. T2 does the same with
// a two-octet identifier, such as BF 4D for context tag 77 in high-tag form.
Bytes T(std::uint8_t tag, const Bytes& c) { return Bytes(1, char(tag)) + Len(c.size()) + c; }
Bytes T2(std::uint8_t a, std::uint8_t b, const Bytes& c) { return Bytes{char(a), char(b)} + Len(c.size()) + c; }
// Writes all eight big-endian octets of the two's-complement value, then trims to the shortest
// form that keeps the sign.
Bytes IntC(std::int64_t v) {
  Bytes b;
  for (int i = 7; i >= 0; --i) b += char((std::uint64_t(v) >> (8 * i)) & 0xFF);
  while (b.size() > 1 && ((b[0] == 0 && !(b[1] & 0x80)) || (b[0] == char(0xFF) && (b[1] & 0x80)))) b.erase(0, 1);
  return b;
}
Bytes Int(std::uint8_t tag, std::int64_t v) { return T(tag, IntC(v)); }

// One parsed element. cls holds only the class bits (0x00, 0x40, 0x80 or 0xC0) and tag holds only
// the number. The constructed bit is dropped, so callers match 0xA0 and 0x80 alike as tag 0.
struct El {
  int cls = 0;
  int tag = 0;
  Bytes c;
};
// Top-level elements of a buffer; ok false when malformed.
std::vector<El> Parse(const Bytes& b, bool* ok = nullptr) {
  std::vector<El> out;
  std::size_t i = 0;
  if (ok) *ok = true;
  while (i < b.size()) {
    El e;
    // The low five bits give the tag number. The value 31 means high-tag form: the number follows
    // in base-128 octets, each with bit 7 set except the last. For example, BF 4D gives tag 77.
    std::uint8_t id = b[i++];
    e.cls = id & 0xC0;
    e.tag = id & 0x1F;
    if (e.tag == 31) {
      e.tag = 0;
      while (i < b.size()) {
        std::uint8_t x = b[i++];
        e.tag = (e.tag << 7) | (x & 0x7F);
        if (!(x & 0x80)) break;
      }
    }
    // An identifier with no length octet after it ends parsing silently, and ok stays true.
    if (i >= b.size()) break;
    std::size_t len = std::uint8_t(b[i++]);
    // In the long form, the low seven bits count the big-endian length octets that follow. 0x80
    // (indefinite) therefore reads as length 0.
    if (len & 0x80) {
      int n = len & 0x7F;
      len = 0;
      while (n-- && i < b.size()) len = (len << 8) | std::uint8_t(b[i++]);
    }
    // A length running past the buffer sets ok false and stops, but the elements already parsed
    // are still returned.
    if (len > b.size() - i) {
      if (ok) *ok = false;
      break;
    }
    e.c = b.substr(i, len);
    i += len;
    out.push_back(e);
  }
  return out;
}
std::int64_t IntOf(const Bytes& c) {
  // Sign-extends from the top bit of the first octet, so FF 38 gives -200. Empty contents give 0.
  std::int64_t v = (!c.empty() && (c[0] & 0x80)) ? -1 : 0;
  for (char ch : c) v = (v << 8) | std::uint8_t(ch);
  return v;
}

// Builds the MMS TypeDescription of a node. The type numbers are the Data choice tags. An array
// uses its first child as the element type, so an array with no children throws from at(0).
Bytes TypeDesc(const SNode& n) {
  switch (n.type) {
    case 1: return T(0xA1, Int(0x81, n.children.size()) + T(0xA2, TypeDesc(n.children.at(0))));
    case 2: {
      Bytes comps;
      for (auto& c : n.children) comps += T(0x30, T(0x80, c.name) + T(0xA1, TypeDesc(c)));
      return T(0xA2, T(0xA1, comps));
    }
    // A float carries its format width and exponent width: 32 bits gets exponent 8, and any other
    // size gets 11.
    case 7: return T(0xA7, Int(0x02, n.size) + Int(0x02, n.size == 32 ? 8 : 11));
    // Boolean, generalized time, object id and UTC time have no size parameter, so they get empty
    // contents. Every other leaf type sends its size as an integer.
    case 3: case 11: case 15: case 17: return T(std::uint8_t(0x80 | n.type), "");
    default: return Int(std::uint8_t(0x80 | n.type), n.size);
  }
}

// Arrays and structures are rebuilt recursively as A1/A2 around their children's data. Leaves
// return their stored, already-encoded value unchanged.
Bytes DataOf(const SNode& n) {
  if (n.type == 1 || n.type == 2) {
    Bytes c;
    for (auto& ch : n.children) c += DataOf(ch);
    return T(std::uint8_t(0xA0 | n.type), c);
  }
  return n.value;
}

// Emits the '$'-joined name of this node and, for structures only, of every descendant. Array
// elements are never listed, so "GGIO1$ST$arr" appears but its elements do not.
void Flatten(const SNode& n, const std::string& prefix, std::vector<std::string>& out) {
  std::string name = prefix.empty() ? n.name : prefix + "$" + n.name;
  out.push_back(name);
  if (n.type == 2)
    for (auto& c : n.children) Flatten(c, name, out);
}

// A domain-specific ObjectName [1] made of two VisibleStrings, the domain and the item.
Bytes ObjectName(const std::string& dom, const std::string& item) {
  return T(0xA1, T(0x1A, dom) + T(0x1A, item));
}

// A data set member "LN$FC$DO$arr(7)$rest": the array's name, then [5] alternate access to
// element 7 and the components after it. Without brackets, the plain name.
Bytes MemberSpec(const std::string& dom, const std::string& m) {
  // Without '(' the member is a plain domain-specific name with no alternate access.
  std::size_t open = m.find('(');
  if (open == std::string::npos) return T(0x30, T(0xA0, ObjectName(dom, m)));
  std::size_t close = m.find(')', open);
  int index = std::stoi(m.substr(open + 1, close - open - 1));
  // Adding 2 skips both ')' and the '$' after it. So "phsAHar(2)$cVal$mag$f" gives index 2 and
  // rest "cVal$mag$f".
  std::string rest = close + 1 < m.size() ? m.substr(close + 2) : std::string();
  // With no rest, a bare [2] index selects the element. With a rest, the selection is [0] holding
  // the [1] index and a SEQUENCE with the remaining components as one [1] name. AltPath reads both
  // shapes back.
  Bytes alt = rest.empty() ? Int(0x82, index) : T(0xA0, Int(0x81, index) + T(0x30, T(0x81, rest)));
  return T(0x30, T(0xA0, ObjectName(dom, m.substr(0, open))) + T(0xA5, alt));
}

// The item path an alternate access adds ("$7$cVal$mag$f"); only the shapes MemberSpec makes.
std::string AltPath(const Bytes& alt);

// type is the Data choice tag used by TypeDesc and by the Write type check. size is the bit or
// width parameter TypeDesc sends.
SNode Leaf(const std::string& name, int type, int size, const Bytes& value) {
  SNode n;
  n.name = name;
  n.type = type;
  n.size = size;
  n.value = value;
  return n;
}
SNode Struct(const std::string& name, std::vector<SNode> children) {
  SNode n;
  n.name = name;
  n.type = 2;
  n.children = std::move(children);
  return n;
}
// Floating-point data starts with the exponent-width octet (8 for single precision), followed by
// the big-endian IEEE bits. F64 uses 11 and eight octets.
Bytes F32(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, 4);
  return T(0x87, Bytes{8, char(u >> 24), char(u >> 16), char(u >> 8), char(u)});
}
Bytes F64(double d) {
  std::uint64_t u;
  std::memcpy(&u, &d, 8);
  Bytes b(1, 11);
  for (int i = 7; i >= 0; --i) b += char(u >> (8 * i));
  return T(0x87, b);
}

std::string AltPath(const Bytes& alt) {
  std::string out;
  for (auto& e : Parse(alt)) {
    // A bare [2] index appends "$<index>", which Resolve treats as an array position.
    if (e.tag == 2) out += "$" + std::to_string(IntOf(e.c));
    if (e.tag == 0) {
      auto sel = Parse(e.c);
      // The [0] form appends the index and then the following [1] name verbatim, including its own
      // '$' separators. For example, the rest "cVal$mag$f" under index 2 yields "$2$cVal$mag$f".
      if (sel.size() >= 1) out += "$" + std::to_string(IntOf(sel[0].c));
      if (sel.size() >= 2)
        for (auto& c : Parse(sel[1].c))
          if (c.tag == 1) out += "$" + c.c;
    }
  }
  return out;
}

}  // namespace

TTestMmsServer::TTestMmsServer() {
  // The listening socket is non-blocking, so the accept4 in Poll returns at once when no client is
  // waiting.
  listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int on = 1;
  ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  // sa is zero-initialised, so the port is 0 and the kernel picks a free loopback port.
  // getsockname then reads that port back into port_.
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listen_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  ::listen(listen_, 4);
  socklen_t l = sizeof sa;
  ::getsockname(listen_, reinterpret_cast<sockaddr*>(&sa), &l);
  port_ = ntohs(sa.sin_port);
}

TTestMmsServer::~TTestMmsServer() {
  if (conn_ >= 0) ::close(conn_);
  if (listen_ >= 0) ::close(listen_);
}

// Resets every piece of per-connection state, including queued output and delayed answers, so the
// next accepted client starts from a fresh transport. Open files in open_ and the request counters
// are kept.
void TTestMmsServer::CloseConnection() {
  if (conn_ >= 0) ::close(conn_);
  conn_ = -1;
  in_.clear();
  out_.clear();
  tsdu_.clear();
  held_.clear();
  associated_ = false;
}

void TTestMmsServer::Poll() {
  // Only one client is served at a time. A new connection is accepted only when none is open.
  if (conn_ < 0) {
    int fd = ::accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    ++connections;
    // Counts the connection but drops it at once, so a client sees its connect succeed and then
    // the socket close.
    if (closeOnAccept) {
      ::close(fd);
      return;
    }
    conn_ = fd;
  }
  // Answers held back go out when their time has come.
  for (auto it = held_.begin(); it != held_.end();) {
    if (it->at <= std::chrono::steady_clock::now()) {
      Bytes t = std::move(it->tsdu);
      it = held_.erase(it);
      SendTsdu(t);
    } else {
      ++it;
    }
  }
  char buf[65536];
  // Drains the socket until it would block. A zero-length read means the peer closed, and any
  // other error also ends the connection.
  for (;;) {
    ssize_t n = ::recv(conn_, buf, sizeof buf, 0);
    if (n > 0) {
      in_.append(buf, std::size_t(n));
      continue;
    }
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      CloseConnection();
      return;
    }
    break;
  }
  while (in_.size() >= 4) {
    // TPKT header: version 3, a reserved octet, then a 16-bit length that includes the four header
    // octets. For example, 03 00 00 16 frames a 22-octet packet carrying an 18-octet TPDU.
    std::size_t total = (std::uint8_t(in_[2]) << 8) | std::uint8_t(in_[3]);
    if (in_[0] != 3 || total < 4) {
      CloseConnection();
      return;
    }
    // A partial packet stays in in_ until more bytes arrive in a later Poll.
    if (in_.size() < total) break;
    Bytes tpdu = in_.substr(4, total - 4);
    in_.erase(0, total);
    HandleTpdu(tpdu);
    // The handler may have closed the connection, for example on a malformed packet, so in_ must
    // not be touched after that.
    if (conn_ < 0) return;
  }
  // Sends as much as the kernel accepts. Anything left stays in out_ for the next Poll.
  while (!out_.empty()) {
    ssize_t n = ::send(conn_, out_.data(), out_.size(), MSG_NOSIGNAL);
    if (n <= 0) break;
    out_.erase(0, std::size_t(n));
  }
  // closeAfterFlush_ is set by a file-read count. The close waits until the final answer has fully
  // left the buffer.
  if (closeAfterFlush_ && out_.empty()) {
    closeAfterFlush_ = false;
    CloseConnection();
  }
}

void TTestMmsServer::HandleTpdu(const Bytes& t) {
  if (t.size() < 2) return;
  // t[0] is the length indicator and the high nibble of t[1] is the TPDU code.
  std::uint8_t code = std::uint8_t(t[1]) & 0xF0;
  if (code == 0xE0) {  // CR -> CC with the TPDU size the test chose
    // The CC carries fixed references and class 0, then parameter C0 with the TPDU size code
    // ccSizeCode. A code of n means 2^n octets, so 10 means 1024.
    Bytes cc = {char(0x09), char(0xD0), 0, 1, 0, 2, 0, char(0xC0), 1, char(ccSizeCode)};
    out_ += Bytes{3, 0, 0, char(4 + cc.size())} + cc;
  } else if (code == 0xF0 && t.size() >= 3) {
    tsdu_ += t.substr(3);
    // Data follows the three-octet DT header. Fragments collect in tsdu_ until one arrives with
    // the end-of-TSDU bit 0x80 set.
    if (t[2] & 0x80) {
      Bytes unit;
      // The swap empties tsdu_ before the handler runs, so the next TSDU starts clean even if the
      // handler sends data or closes.
      unit.swap(tsdu_);
      HandleTsdu(unit);
    }
  }
}

void TTestMmsServer::SendTsdu(const Bytes& tsdu) {
  // Each DT can carry the TPDU size minus its three-octet header. Code 7 allows 125 octets, code 8
  // allows 253 and code 9 allows 509. Codes of 10 and above are capped at 1021.
  std::size_t max = (std::size_t(128) << (ccSizeCode - 7)) - 3;
  if (ccSizeCode >= 10) max = 1024 - 3;  // the client asked for 1024
  // An empty TSDU makes the loop run zero times, so nothing at all is sent.
  for (std::size_t pos = 0; pos < tsdu.size(); pos += max) {
    Bytes piece = tsdu.substr(pos, max);
    // Only the final piece sets the end-of-TSDU bit, which HandleTpdu on the other side waits for.
    bool last = pos + max >= tsdu.size();
    Bytes dt = Bytes{2, char(0xF0), char(last ? 0x80 : 0)} + piece;
    std::size_t total = dt.size() + 4;
    out_ += Bytes{3, 0, char(total >> 8), char(total & 0xFF)} + dt;
  }
}

void TTestMmsServer::SendMms(const Bytes& pdu) {
  // Wraps the MMS PDU in presentation fully-encoded user data. It uses a single PDV with context
  // id 3 and a single-ASN1 [0] value.
  Bytes pdata = T(0x61, T(0x30, Int(0x02, 3) + T(0xA0, pdu)));
  if (answerDelayMs > 0) {
    // When a delay is configured, the whole session data unit is queued with its due time, and
    // Poll releases it.
    held_.push_back({std::chrono::steady_clock::now() + std::chrono::milliseconds(answerDelayMs), Bytes{1, 0, 1, 0} + pdata});
    return;
  }
  // The prefix 01 00 01 00 is the session GIVE TOKENS and DATA TRANSFER SPDUs, which HandleTsdu
  // also expects at the front of incoming data.
  SendTsdu(Bytes{1, 0, 1, 0} + pdata);
}

void TTestMmsServer::HandleTsdu(const Bytes& s) {
  if (s.empty()) return;
  // Session CONNECT. The parameter scan below assumes one-octet lengths.
  if (std::uint8_t(s[0]) == 0x0D) {
    // CONNECT: find the user data (PGI 0xC1), go down CP -> AARQ -> initiate request.
    std::size_t i = 2;
    Bytes user;
    while (i + 2 <= s.size()) {
      std::uint8_t code = s[i], len = s[i + 1];
      if (code == 0xC1) user = s.substr(i + 2, len);
      i += 2 + len;
    }
    Bytes initiate = T2(0xA9, 0, "");  // placeholder, replaced below
    std::uint8_t services[11] = {};
    // Sets one bit per supported service number, MSB first. Bit b lands in octet b/8 under mask
    // 0x80 >> (b % 8). For example, 77 goes to octet 9 with mask 0x04.
    for (int b : {0, 1, 4, 5, 6, 11, 12, 72, 73, 74, 77, 79})
      services[b / 8] |= std::uint8_t(0x80 >> (b % 8));
    // The first octet 3 is the unused-bit count, so the 11 octets carry 85 meaningful bits.
    Bytes svc(1, 3);
    svc.append(reinterpret_cast<char*>(services), 11);
    Bytes detail = Int(0x80, 1) + T(0x81, Bytes{5, char(0xF1), 0}) + T(0x82, svc);
    // The initiate response carries localDetail, 5 and 5 for outstanding calls, a nesting level of
    // 4, and the init detail with version 1, the parameter bits and the service bits.
    initiate = T(0xA9, Int(0x80, localDetail) + Int(0x81, 5) + Int(0x82, 5) + Int(0x83, 4) + T(0xA4, detail));
    Bytes mmsCtx = Bytes{6, 5, 0x28, char(0xCA), 0x22, 2, 3};
    // The AARE result is 0 (accepted) or 1 when rejectAssociation is set. User information carries
    // the initiate response under presentation context 3.
    Bytes aare = T(0x61, T(0xA1, mmsCtx) + T(0xA2, Int(0x02, rejectAssociation ? 1 : 0)) +
                             T(0xA3, T(0xA1, Int(0x02, 0))) +
                             T(0xBE, T(0x28, Int(0x02, 3) + T(0xA0, initiate))));
    Bytes result = T(0x30, Int(0x80, 0) + T(0x81, Bytes{0x51, 0x01}));
    // The CPA presentation accept lists two identical context results, then the user data with the
    // AARE under context 1.
    Bytes cpa = T(0x31, T(0xA0, Int(0x80, 1)) +
                            T(0xA2, T(0x83, Bytes{0, 0, 0, 1}) + T(0xA5, result + result) +
                                        T(0x61, T(0x30, Int(0x02, 1) + T(0xA0, aare)))));
    // The session ACCEPT uses a one-octet length both for the whole parameter list and for the C1
    // user data, so cpa must stay under 256 octets.
    Bytes params = Bytes{0x05, 0x06, 0x13, 0x01, 0x00, 0x16, 0x01, 0x02, 0x14, 0x02, 0x00, 0x02};
    params += char(0xC1);
    params += char(cpa.size());
    params += cpa;
    SendTsdu(Bytes{0x0E, char(params.size())} + params);
    // associated_ is what allows SendReport to push reports. A rejected association sends its
    // answer but is never marked associated.
    associated_ = !rejectAssociation;
    if (associated_ && !garbageAfterAssociation.empty()) {
      // garbageRaw puts the bytes on the wire without TPKT framing. Otherwise they arrive as one
      // well-formed TSDU.
      if (garbageRaw)
        out_ += garbageAfterAssociation;
      else
        SendTsdu(garbageAfterAssociation);
    }
    return;
  }
  // Data must begin with the four session octets. After them come presentation user data, the PDV
  // list and its entries.
  if (s.size() < 4 || s[0] != 1) return;
  auto pdata = Parse(s.substr(4));
  if (pdata.empty()) return;
  auto pdv = Parse(pdata[0].c);
  if (pdv.empty()) return;
  // Only context-class [0] single-ASN1 values are opened, and within them only confirmed requests
  // (tag 0) are answered. Other MMS PDUs are ignored.
  for (auto& e : Parse(pdv[0].c))
    if (e.cls == 0x80 && e.tag == 0)
      for (auto& pdu : Parse(e.c))
        if (pdu.tag == 0) HandleMms(pdu.c);  // confirmed-RequestPDU
}

SNode* TTestMmsServer::Resolve(const std::string& domain, const std::string& item) {
  // Splits item on '$' and walks down from the domain's logical nodes.
  auto d = domains.find(domain);
  if (d == domains.end()) return nullptr;
  std::vector<SNode>* level = &d->second;
  SNode* at = nullptr;
  std::size_t i = 0;
  // The test uses "<=" so the last part, after the final '$', is still visited. A trailing '$'
  // gives an empty part, which matches no node.
  while (i <= item.size()) {
    std::size_t j = item.find('$', i);
    if (j == std::string::npos) j = item.size();
    std::string part = item.substr(i, j - i);
    SNode* parent = at;
    at = nullptr;
    // Under an array, an all-digit part is a position. In the sample model, "GGIO1$ST$arr$2"
    // reaches the third element, value 12.
    if (parent && parent->type == 1 && !part.empty() && part.find_first_not_of("0123456789") == std::string::npos) {
      std::size_t k = std::stoul(part);
      if (k < parent->children.size()) at = &parent->children[k];
    } else {
      // The search does not stop at a match, so with duplicate names the last one wins.
      for (auto& n : *level)
        if (n.name == part) at = &n;
    }
    if (!at) return nullptr;
    level = &at->children;
    i = j + 1;
  }
  return at;
}

void TTestMmsServer::HandleMms(const Bytes& pdu) {
  // Every request is recorded and counted, even when silent suppresses the answer.
  mmsRequests.push_back(pdu);
  ++requests;
  if (silent) return;
  auto req = Parse(pdu);  // INTEGER invokeID, service
  if (req.size() < 2) return;
  std::int64_t id = IntOf(req[0].c);
  bool error = false;
  // The service number is the tag of the second element of the request.
  Bytes body = Answer(req[1].tag, req[1].c, error);
  if (error)
    SendMms(T(0xA2, Int(0x80, id) + T(0xA2, T(0xA0, body))));
  else
    SendMms(T(0xA1, Int(0x02, id) + body));
}

Bytes TTestMmsServer::Answer(int service, const Bytes& body, bool& error) {
  auto els = Parse(body);
  // Each list entry is a variable specification, optionally followed by [5] alternate access,
  // whose path is appended to the item. Names that are not domain-specific get domain "", which
  // Resolve finds only if such a domain exists.
  auto varList = [&](const Bytes& list) {
    std::vector<std::pair<std::string, std::string>> out;
    for (auto& item : Parse(list)) {
      auto varSpec = Parse(item.c);
      if (varSpec.empty()) continue;
      auto name = Parse(varSpec[0].c);
      if (name.empty()) continue;
      std::string alt = varSpec.size() > 1 && varSpec[1].tag == 5 ? AltPath(varSpec[1].c) : std::string();
      if (name[0].tag == 1) {
        auto parts = Parse(name[0].c);
        if (parts.size() == 2) out.emplace_back(parts[0].c, parts[1].c + alt);
      } else {
        out.emplace_back("", name[0].c + alt);
      }
    }
    return out;
  };
  switch (service) {
    // Status replies with both the logical and the physical status set to 0.
    case 0: return T(0xA0, Int(0x80, 0) + Int(0x81, 0));
    // The object class sits in [0] and the scope in [1], where scope tag 0 means VMD-wide. The
    // continue-after name sits in [2].
    case 1: {  // GetNameList
      int cls = 0;
      std::string domain, after;
      bool vmd = true;
      for (auto& e : els) {
        if (e.tag == 0) cls = int(IntOf(Parse(e.c).at(0).c));
        if (e.tag == 1) {
          auto sc = Parse(e.c).at(0);
          vmd = sc.tag == 0;
          domain = sc.c;
        }
        if (e.tag == 2) after = e.c;
      }
      std::vector<std::string> names;
      // Class 9 lists domains whatever the scope. Class 0 needs a domain scope and gives every
      // flattened variable name. Class 2 gives the data sets of that domain.
      if (cls == 9) {
        for (auto& d : domains) names.push_back(d.first);
      } else if (cls == 0 && !vmd) {
        auto d = domains.find(domain);
        if (d != domains.end())
          for (auto& ln : d->second) Flatten(ln, "", names);
      } else if (cls == 2) {
        for (auto& ds : dataSets)
          if (!vmd && ds.domain == domain) names.push_back(ds.name);
      }
      std::sort(names.begin(), names.end());
      std::size_t start = 0;
      // Paging resumes after the given name in sorted order. For example, with names a, b, c, d, a
      // page size of 2 and "b" as the continue-after name, c and d are returned with more-follows
      // false.
      if (!after.empty()) start = std::upper_bound(names.begin(), names.end(), after) - names.begin();
      Bytes list;
      std::size_t end = std::min(names.size(), start + namesPerPage);
      for (std::size_t i = start; i < end; ++i) list += T(0x1A, names[i]);
      bool more = end < names.size();
      Bytes resp = T(0xA0, list);
      // omitMoreFollows drops the flag only on pages where more names remain.
      if (!(omitMoreFollows && more)) resp += T(0x81, Bytes(1, more ? 1 : 0));
      return T(0xA1, resp);
    }
    case 4: {  // Read
      // Counts every requested variable first, so an over-limit Read fails as a whole rather than
      // giving partial results.
      int count = 0;
      for (auto& e : els)
        if (e.tag == 1)
          for (auto& varSpec : Parse(e.c)) count += int(varList(varSpec.c).size());
      if (maxReadVariables >= 0 && count > maxReadVariables) {
        error = true;
        return Int(0x83, 1);  // resource, memory-unavailable
      }
      Bytes results;
      for (auto& e : els)
        if (e.tag == 1)
          for (auto& varSpec : Parse(e.c))
            for (auto& [dom, item] : varList(varSpec.c)) {
              SNode* n = Resolve(dom, item);
              // Each variable gets its own access result. A name that does not resolve gives
              // DataAccessError 10 in its slot and does not fail the Read.
              results += n ? DataOf(*n) : Int(0x80, 10);  // object-non-existent
            }
      return T(0xA4, T(0xA1, results));
    }
    case 5: {  // Write
      std::vector<std::pair<std::string, std::string>> vars;
      std::vector<El> data;
      for (auto& e : els) {
        // The first [0] is the list of variables and any later [0] is the list of data. Both are
        // matched by position.
        if (e.tag == 0 && vars.empty() && data.empty())
          vars = varList(e.c);
        else if (e.tag == 0)
          data = Parse(e.c);
      }
      Bytes results;
      for (std::size_t i = 0; i < vars.size(); ++i) {
        SNode* n = Resolve(vars[i].first, vars[i].second);
        if (!n) results += Int(0x80, 10);
        else if (n->readOnly) results += Int(0x80, 3);  // object-access-denied
        else if (i >= data.size() || data[i].tag != n->type) results += Int(0x80, 7);  // type-inconsistent
        else if (int rule = ControlBlockWriteRule(vars[i].first, vars[i].second, data[i].tag, data[i].c); rule >= 0)
          results += Int(0x80, rule);
        else {
          // The new value is stored re-encoded with a primitive context tag, so later Reads return
          // exactly what was written.
          n->value = T(std::uint8_t(0x80 | data[i].tag), data[i].c);
          results += T(0x81, "");
        }
      }
      return T(0xA5, results);
    }
    case 6: {  // GetVariableAccessAttributes
      // Only domain-specific names resolve. A request with no elements throws from at().
      auto name = Parse(els.at(0).c);
      auto parts = Parse(name.at(0).c);
      SNode* n = parts.size() == 2 ? Resolve(parts[0].c, parts[1].c) : nullptr;
      if (!n) {
        error = true;
        return Int(0x82, 1);  // access class, object-non-existent
      }
      // The reply sets the deletable flag to false and wraps the type description in [2].
      return T(0xA6, Int(0x80, 0) + T(0xA2, TypeDesc(*n)));
    }
    case 11: {  // DefineNamedVariableList { name, [0] listOfVariable }
      // refuseDefine forces the error reply without storing anything.
      if (refuseDefine || els.size() < 2) {
        error = true;
        return Int(0x82, 1);
      }
      SDataSet ds;
      ds.name = els[0].c;
      for (auto& [dom, item] : varList(els[1].c)) {
        // The set's domain ends up as that of its last member.
        ds.domain = dom;
        ds.members.push_back(item);
      }
      // Defined sets go to definedSets, not dataSets, so GetNameList and
      // GetNamedVariableListAttributes do not return them.
      definedSets.push_back(ds);
      return Bytes{char(0x8B), 0};
    }
    case 12: {  // GetNamedVariableListAttributes
      // The request's object name contents are read directly as the domain and name pair.
      auto parts = Parse(els.at(0).c);
      for (auto& ds : dataSets)
        if (parts.size() == 2 && ds.domain == parts[0].c && ds.name == parts[1].c) {
          Bytes list;
          // Members are sent back through MemberSpec, so names with an index such as "(2)" go out
          // as alternate access.
          for (auto& m : ds.members) list += MemberSpec(ds.domain, m);
          return T(0xAC, Int(0x80, 0) + T(0xA1, list));
        }
      error = true;
      return Int(0x82, 1);
    }
    case 77: {  // FileDirectory
      std::string after;
      // The continue-after name sits in [1]. Entries whose names are not greater than it are
      // skipped.
      for (auto& e : els)
        if (e.tag == 1) after = Parse(e.c).at(0).c;
      Bytes list;
      std::size_t count = 0;
      bool more = false;
      for (auto& f : files) {
        if (!after.empty() && f.first <= after) continue;
        // When the page is full and another entry remains, the page stops there and more-follows
        // is set.
        if (count == dirPerPage) {
          more = true;
          break;
        }
        ++count;
        // Each entry carries the file name as [0], then [1] with the size and a fixed
        // last-modified time.
        list += T(0x30, T(0xA0, T(0x19, f.first)) + T(0xA1, Int(0x80, f.second.size()) + T(0x81, "20240131235959.000Z")));
      }
      // listOfDirectoryEntry [0] holds one SEQUENCE OF with the entries, as servers send it.
      return T2(0xBF, 0x4D, T(0xA0, T(0x30, list)) + T(0x81, Bytes(1, more ? 1 : 0)));
    }
    case 72: {  // FileOpen
      std::string name = Parse(els.at(0).c).at(0).c;
      auto f = files.find(name);
      if (f == files.end()) {
        error = true;
        return T(0x8B, IntC(7));  // file class, file-non-existent
      }
      // Each open gets a new FRSM number and its own read position, so the same file can be open
      // twice.
      int frsm = nextFrsm_++;
      open_[frsm] = {f->second, 0};
      return T2(0xBF, 0x48, Int(0x80, frsm) + T(0xA1, Int(0x80, f->second.size())));
    }
    default:
      break;
  }
  // Primitive requests (FileRead, FileClose) arrive as 0x9F 0x49/0x4A: service numbers 73/74.
  if (service == 73) {
    // FileRead's body is the bare FRSM integer. An unknown FRSM gives error class [11] with code
    // 1.
    auto it = open_.find(int(IntOf(body)));
    if (it == open_.end()) {
      error = true;
      return T(0x8B, IntC(1));
    }
    // The close fires only when the count reaches closeAfterFileReads exactly.
    if (++fileReads_ == closeAfterFileReads) closeAfterFlush_ = true;
    auto& [data, pos] = it->second;
    // Pieces are fileChunk octets long, and more-follows stays true while data remains. With a
    // 1000-octet file and a chunk of 400, reads return 400, 400 and 200 with flags 1, 1, 0. An
    // empty file returns one empty piece with the flag 0.
    Bytes piece = data.substr(pos, fileChunk);
    pos += piece.size();
    return T2(0xBF, 0x49, T(0x80, piece) + T(0x81, Bytes(1, pos < data.size() ? 1 : 0)));
  }
  if (service == 74) {
    // Closing an unknown FRSM is not an error. The reply is always the empty [74].
    open_.erase(int(IntOf(body)));
    return Bytes{char(0x9F), 0x4A, 0};
  }
  error = true;
  // Any other service gets an error with class tag 0 and code 0.
  return T(0x80, IntC(0));
}

void BuildSampleModel(TTestMmsServer& s) {
  // One leaf for each Data type, each holding its value already encoded. For example, u's
  // 3000000000 is 0xB2D05E00, so IntC keeps a leading 00 and stores five octets.
  std::vector<SNode> all = {
      Leaf("b", 3, 0, T(0x83, Bytes(1, 1))),
      Leaf("bs", 4, 13, T(0x84, Bytes{3, char(0xA5), char(0x28)})),
      Leaf("i", 5, 32, Int(0x85, -1234567)),
      Leaf("u", 6, 32, Int(0x86, 3000000000LL)),
      Leaf("f", 7, 32, F32(1.5f)),
      Leaf("d", 7, 64, F64(-2.25)),
      Leaf("os", 9, 8, T(0x89, Bytes{char(0xDE), char(0xAD), char(0xBE), char(0xEF)})),
      Leaf("vs", 10, 32, T(0x8A, "hello")),
      Leaf("gt", 11, 0, T(0x8B, "20240131235959Z")),
      Leaf("bcd", 13, 4, T(0x8D, Bytes{0x12, 0x34})),
      Leaf("oid", 15, 0, T(0x8F, Bytes{0x28, char(0xCA), 0x22, 0x02, 0x03})),
      Leaf("ms", 16, 64, T(0x90, "text")),
      Leaf("utc", 17, 0, T(0x91, Bytes(8, 0))),
      Leaf("f7", 7, 32, F32(1234567.0f)),
      Leaf("d9", 7, 64, F64(0.123456789)),
      // 12:34:56.789 on 2024-01-31 (day 14640 after 1984-01-01), and the time of day alone.
      Leaf("bt6", 12, 0, T(0x8C, Bytes{0x02, char(0xB3), 0x2C, char(0x95), 0x39, 0x30})),
      Leaf("bt4", 12, 0, T(0x8C, Bytes{0x02, char(0xB3), 0x2C, char(0x95)})),
  };
  SNode arr;
  arr.name = "arr";
  arr.type = 1;
  // The three elements hold 10, 11 and 12. All are named "x", so they are reachable only by
  // numeric position.
  for (int i = 0; i < 3; ++i) arr.children.push_back(Leaf("x", 5, 8, Int(0x85, 10 + i)));
  SNode ro = Leaf("ro", 5, 32, Int(0x85, 7));
  // Writes to this leaf are answered with object-access-denied (3).
  ro.readOnly = true;
  SNode lln0 = Struct("LLN0", {Struct("ST", {Struct("Mod", {Leaf("stVal", 5, 8, Int(0x85, 1)),
                                                               Leaf("q", 4, 13, T(0x84, Bytes{3, 0, 0}))})}),
                               Struct("BR", {Struct("brcb01", {Leaf("RptID", 10, 65, T(0x8A, "R1")),
                                                               Leaf("RptEna", 3, 0, T(0x83, Bytes(1, 0))),
                                                               Leaf("DatSet", 10, 65, T(0x8A, "TESTLD/LLN0$DS1"))})}),
                               Struct("RP", {Struct("urcb01", {Leaf("RptID", 10, 65, T(0x8A, "U1")),
                                                               Leaf("RptEna", 3, 0, T(0x83, Bytes(1, 0)))})})});
  SNode ggio = Struct("GGIO1", {Struct("ST", {Struct("All", all), arr}), Struct("CF", {ro})});
  // The domain maps to its logical nodes in order, and Resolve and Flatten walk this list.
  s.domains["TESTLD"] = {lln0, ggio};
  s.dataSets.push_back({"TESTLD", "DS1", {"GGIO1$ST$All$b", "GGIO1$ST$All$i", "LLN0$ST$Mod$stVal"}});
  std::string big;
  // A 1000-octet file that repeats a to z, long enough to need several FileRead chunks.
  for (int i = 0; i < 1000; ++i) big += char('a' + i % 26);
  s.files["COMTRADE/rec1.cfg"] = big;
  s.files["log.txt"] = "line one\nline two\n";
  s.files["empty.bin"] = "";
}

// Returns -1 when the write may proceed, or a DataAccessError code to refuse it.
int TTestMmsServer::ControlBlockWriteRule(const std::string& domain, const std::string& item, int tag,
                                          const Bytes& contents) {
  // LN$FC$block$attribute
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i <= item.size()) {
    std::size_t j = item.find('$', i);
    if (j == std::string::npos) j = item.size();
    parts.push_back(item.substr(i, j - i));
    i = j + 1;
  }
  // Only four-part names under the RP or BR functional constraint are treated as control blocks.
  if (parts.size() != 4 || (parts[1] != "RP" && parts[1] != "BR")) return -1;
  std::string block = parts[0] + "$" + parts[1] + "$" + parts[2];
  // Entries in reservedElsewhere have the form "domain/LN$FC$block" and make every attribute of
  // that block answer with code 2.
  if (std::find(reservedElsewhere.begin(), reservedElsewhere.end(), domain + "/" + block) != reservedElsewhere.end())
    return 2;  // temporarily-unavailable
  const std::string& attr = parts[3];
  // contents[0] is the boolean octet, so only enabling is refused here when refuseRptEna is set.
  // Disabling still passes.
  if (attr == "RptEna" && tag == 3 && !contents.empty() && contents[0] && refuseRptEna) return 3;
  SNode* ena = Resolve(domain, block + "$RptEna");
  // RptEna's stored value is three octets (83 01 xx), and a non-zero third octet means enabled.
  // For example, writing LLN0$BR$brcb01$DatSet while it is enabled returns 2.
  bool enabled = ena && ena->value.size() == 3 && ena->value[2] != 0;
  // An enabled block takes no new settings: only RptEna, GI and (buffered) PurgeBuf.
  if (enabled && attr != "RptEna" && attr != "GI" && attr != "PurgeBuf") return 2;
  return -1;
}

void TTestMmsServer::SendReport(const Bytes& results) {
  // Reports go out only on an associated connection, and otherwise they are dropped.
  if (conn_ < 0 || !associated_) return;
  // The InformationReport is named by the VMD-specific name "RPT", and the caller's access results
  // are its list.
  Bytes report = T(0xA0, T(0xA1, T(0x80, "RPT")) + T(0xA0, results));
  SendMms(T(0xA3, report));
  // Flushes at once instead of waiting for the next Poll. With answerDelayMs set, the report sits
  // in held_ instead.
  while (!out_.empty()) {
    ssize_t n = ::send(conn_, out_.data(), out_.size(), MSG_NOSIGNAL);
    if (n <= 0) break;
    out_.erase(0, std::size_t(n));
  }
}

Bytes DataVisibleString(const std::string& s) { return T(0x8A, s); }
Bytes DataBits(int bitCount, std::uint64_t bits) {
  // The first octet is the count of unused trailing bits. Bits are taken MSB first, so bit 0 of
  // the string is bit bitCount-1 of bits.
  Bytes b(1, char((8 - bitCount % 8) % 8));
  int octets = (bitCount + 7) / 8;
  for (int o = 0; o < octets; ++o) {
    std::uint8_t x = 0;
    for (int k = 0; k < 8; ++k) {
      int bit = o * 8 + k;
      // For example, DataBits(10, 0x100) sets string bit 1 and encodes 84 03 06 40 00. DataBits(3,
      // 0b101) encodes 84 02 05 A0.
      if (bit < bitCount && ((bits >> (bitCount - 1 - bit)) & 1)) x |= std::uint8_t(0x80 >> k);
    }
    b += char(x);
  }
  return T(0x84, b);
}
Bytes DataUnsigned(std::uint64_t v) {
  Bytes c = IntC(std::int64_t(v));
  // IntC already keeps a leading zero for values below 2^63. This insert only acts when the signed
  // view of v is negative.
  if (std::uint8_t(c[0]) & 0x80) c.insert(0, 1, 0);
  return T(0x86, c);
}
Bytes DataBool(bool b) { return T(0x83, Bytes(1, b ? 1 : 0)); }
Bytes DataOctets(const Bytes& b) { return T(0x89, b); }
Bytes DataFloat(float f) { return F32(f); }
Bytes DataStructure(const Bytes& elements) { return T(0xA2, elements); }
Bytes DataArray(const Bytes& elements) { return T(0xA1, elements); }
Bytes DataInteger(std::int64_t v) { return Int(0x85, v); }

void BuildTwinModel(TTestMmsServer& s) {
  // The helpers fix each leaf's type and size so that TypeDesc and the Write type check agree with
  // the stored encoding.
  auto vs = [](const char* n, const std::string& v) { return Leaf(n, 10, 65, T(0x8A, v)); };
  auto b = [](const char* n, bool v) { return Leaf(n, 3, 0, T(0x83, Bytes(1, v ? 1 : 0))); };
  auto u = [](const char* n, std::uint32_t v) { return Leaf(n, 6, 32, DataUnsigned(v)); };
  auto bits = [](const char* n, int count) { return Leaf(n, 4, count, DataBits(count, 0)); };
  auto utc = [](const char* n) { return Leaf(n, 17, 0, T(0x91, Bytes(8, 0))); };
  auto f = [](float v) { return Struct("mag", {Leaf("f", 7, 32, F32(v))}); };
  auto urcb = [&](const std::string& ln) {
    // Each GGIO gets its own RP block, whose DatSet names the "<ln>$DS" sets pushed at the end.
    return Struct("RP", {Struct("rcb01", {vs("RptID", ""), b("RptEna", false), b("Resv", false),
                                          vs("DatSet", "TWINLD/" + ln + "$DS"), u("ConfRev", 1), bits("OptFlds", 10),
                                          u("BufTm", 0), u("SqNum", 0), bits("TrgOps", 6), u("IntgPd", 1000),
                                          b("GI", false)})});
  };
  SNode brcb = Struct("hrcb01", {vs("RptID", ""), b("RptEna", false), vs("DatSet", "TWINLD/LLN0$HAR"), u("ConfRev", 1),
                                 bits("OptFlds", 10), u("BufTm", 0), u("SqNum", 0), bits("TrgOps", 6),
                                 u("IntgPd", 1000), b("GI", false), b("PurgeBuf", false), Leaf("EntryID", 9, 8, T(0x89, Bytes(8, 0))),
                                 Leaf("TimeofEntry", 12, 0, T(0x8C, Bytes(6, 0))), Leaf("ResvTms", 5, 16, Int(0x85, 0))});
  SNode sgcb = Struct("SGCB", {u("NumOfSG", 2), u("ActSG", 1), u("EditSG", 0), b("CnfEdit", false), utc("LActTm"),
                               u("ResvTms", 0)});
  SNode lln0 = Struct("LLN0", {Struct("ST", {Struct("Mod", {Leaf("stVal", 5, 8, Int(0x85, 1)), bits("q", 13), utc("t")})}),
                               Struct("BR", {brcb}), Struct("SP", {sgcb})});
  auto ggio = [&](const std::string& ln, float mag) {
    SNode arr;
    arr.name = "v";
    arr.type = 1;
    // The elements hold 11, 12 and 13, and the whole array is a member of the HAR data set.
    for (int i = 0; i < 3; ++i) arr.children.push_back(Leaf("v", 5, 32, Int(0x85, 11 + i)));
    return Struct(ln, {Struct("MX", {Struct("AnIn1", {f(mag), bits("q", 13)})}),
                       Struct("ST", {Struct("Ind1", {b("stVal", false), bits("q", 13)}), Struct("Vals", {arr})}),
                       urcb(ln)});
  };
  SNode har;
  har.name = "phsAHar";
  har.type = 1;
  // Four harmonic elements with magnitudes 1.0, 1.5, 2.0 and 2.5. The HAR member
  // "phsAHar(2)$cVal$mag$f" selects 2.0.
  for (int i = 0; i < 4; ++i) har.children.push_back(Struct("e", {Struct("cVal", {f(1.0f + i * 0.5f)})}));
  SNode mhai = Struct("MHAI1", {Struct("MX", {Struct("HA", {har})}), Struct("CF", {Struct("HA", {u("numHar", 4)})})});
  s.domains["TWINLD"] = {lln0, ggio("GGIO1", 1.0f), ggio("GGIO2", 2.0f), mhai};
  s.dataSets.push_back({"TWINLD", "LLN0$HAR", {"MHAI1$MX$HA$phsAHar(2)$cVal$mag$f", "GGIO1$ST$Vals$v"}});
  s.dataSets.push_back({"TWINLD", "GGIO1$DS", {"GGIO1$MX$AnIn1$mag$f", "GGIO1$ST$Ind1$stVal"}});
  s.dataSets.push_back({"TWINLD", "GGIO2$DS", {"GGIO2$MX$AnIn1$mag$f", "GGIO2$ST$Ind1$stVal"}});
}

void BuildReportModel(TTestMmsServer& s) {
  auto vs = [](const char* n, const char* v) { return Leaf(n, 10, 65, T(0x8A, v)); };
  auto b = [](const char* n, bool v) { return Leaf(n, 3, 0, T(0x83, Bytes(1, v ? 1 : 0))); };
  auto u = [](const char* n, std::uint32_t v) { return Leaf(n, 6, 32, DataUnsigned(v)); };
  auto bits = [](const char* n, int count, std::uint64_t v) { return Leaf(n, 4, count, DataBits(count, v)); };
  auto os = [](const char* n, const Bytes& v) { return Leaf(n, 9, int(v.size()), T(0x89, v)); };
  auto brcb = [&](const char* name, const char* id) {
    // The RptID values BR01 and BR02 identify these blocks, and BR01 is the id the serve tool puts
    // in its reports.
    return Struct(name, {vs("RptID", id), b("RptEna", false), vs("DatSet", "RPTLD/LLN0$DS1"), u("ConfRev", 1),
                         bits("OptFlds", 10, 0), u("BufTm", 0), u("SqNum", 0), bits("TrgOps", 6, 0), u("IntgPd", 0),
                         b("GI", false), b("PurgeBuf", false), os("EntryID", Bytes(8, 0)),
                         Leaf("TimeOfEntry", 12, 0, T(0x8C, Bytes(6, 0))), Leaf("ResvTms", 5, 16, Int(0x85, 0)),
                         os("Owner", Bytes(4, 0))});
  };
  auto urcb = [&](const char* name, const char* id) {
    return Struct(name, {vs("RptID", id), b("RptEna", false), b("Resv", false), vs("DatSet", ""), u("ConfRev", 1),
                         bits("OptFlds", 10, 0), u("BufTm", 0), u("SqNum", 0), bits("TrgOps", 6, 0), u("IntgPd", 0),
                         b("GI", false), os("Owner", Bytes(4, 0))});
  };
  // The GO block sits outside the RP and BR constraints, so ControlBlockWriteRule never restricts
  // writes to it.
  SNode gcb = Struct("gcb01", {b("GoEna", true), vs("GoID", "RPTLD/LLN0$GO$gcb01"), vs("DatSet", "RPTLD/LLN0$DS1"),
                               u("ConfRev", 7), b("NdsCom", false),
                               Struct("DstAddress", {os("Addr", Bytes{1, 0x0C, char(0xCD), 1, 0, 1}),
                                                     u("PRIORITY", 4), u("VID", 0x123), u("APPID", 0x3001)}),
                               u("MinTime", 4), u("MaxTime", 1000), b("FixedOffs", false)});
  SNode lln0 = Struct("LLN0", {Struct("ST", {Struct("Mod", {Leaf("stVal", 5, 8, Int(0x85, 1))})}),
                               Struct("BR", {brcb("brcb01", "BR01"), brcb("brcb02", "BR02")}),
                               Struct("RP", {urcb("urcb01", "RP01"), urcb("urcb02", "RP02")}),
                               Struct("GO", {gcb})});
  auto ind = [&](const char* n) {
    return Struct(n, {b("stVal", false), bits("q", 13, 0)});
  };
  SNode ggio = Struct("GGIO1", {Struct("ST", {ind("Ind1"), ind("Ind2")}),
                                Struct("MX", {Struct("AnIn1", {Struct("mag", {Leaf("f", 7, 32, F32(0))})})})});
  s.domains["RPTLD"] = {lln0, ggio};
  // The set's domain and name match the "RPTLD/LLN0$DS1" named in every BR DatSet.
  s.dataSets.push_back({"RPTLD", "LLN0$DS1", {"GGIO1$ST$Ind1$stVal", "GGIO1$ST$Ind2$stVal", "GGIO1$MX$AnIn1$mag$f"}});
}

void BuildLargeModel(TTestMmsServer& s, int attributes) {
  // Each data object: stVal, q, t (3 attributes); 20 data objects per logical node.
  int perLn = 20 * 3;
  // Rounds up to whole logical nodes of 60 attributes each. For example, 130 attributes gives 3
  // nodes, or 180 attributes.
  int lns = (attributes + perLn - 1) / perLn;
  for (int l = 0; l < lns; ++l) {
    std::vector<SNode> dos;
    for (int d = 0; d < 20; ++d)
      dos.push_back(Struct("Ind" + std::to_string(d + 1),
                           {Leaf("stVal", 3, 0, T(0x83, Bytes(1, 0))), Leaf("q", 4, 13, T(0x84, Bytes{3, 0, 0})),
                            Leaf("t", 17, 0, T(0x91, Bytes(8, 0)))}));
    // Ten logical nodes go in each domain, so node 12 becomes LD1/GGIO3.
    std::string ld = "LD" + std::to_string(l / 10);
    s.domains[ld].push_back(Struct("GGIO" + std::to_string(l % 10 + 1), {Struct("ST", dos)}));
  }
}

}  // namespace t32test
