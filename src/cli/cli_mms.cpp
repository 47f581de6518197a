// tavrik32-cli mms: browse, read, write and fetch files from an IEC 61850 server.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/cli.h"
#include "iec61850/mmsclient.h"
#include "platform/socket.h"

namespace t32::cli {

namespace {

// Printed to stdout on an explicit help request, and by Usage to stderr with exit status 2.
const char* kMmsHelp =
    "Usage: tavrik32-cli mms COMMAND HOST[:PORT] [ARGS] [--timeout SECONDS]\n"
    "Talks to an IEC 61850 server (MMS over ISO transport, TCP port 102 by default).\n\n"
    "Commands:\n"
    "  browse HOST [--values]          load the server's model and print it as a tree; with\n"
    "                                  --values every value too, read on the same association\n"
    "                                  with the types the browse gave\n"
    "  read HOST REFERENCE...          print the values of variables (LD/LN$FC$DO$DA)\n"
    "  write HOST REFERENCE VALUE      write one value (the variable's type decides the form)\n"
    "  files HOST [PATH]               list the server's files\n"
    "  get HOST REMOTE LOCAL           download a file (an existing LOCAL is replaced only by a\n"
    "                                  complete download)\n"
    "  reports HOST [--rcb REF]... [--count N]\n"
    "                                  set up reports (every report control block, or only the\n"
    "                                  blocks named LD/LN$BR$name) and print each one that arrives\n\n"
    "Options:\n"
    "  --timeout SECONDS               longest wait for each answer of the server (default 20)\n"
    "  --                              what follows is arguments, even when it starts with '-'\n"
    "                                  (negative values are taken as values anyway)\n\n"
    "Exit status: 0 success, 1 failure (connection, association, refused service), 2 bad usage.\n";

// Records results of asynchronous services for Run's done tests. writeCode stays -1 until a write
// result arrives; dir and file stay 0 while pending, then become 1 on success and 2 on failure.
struct TCliEvents : TMMSEvents {
  void WriteResult(TMMSvar*, int code) override { writeCode = code; }
  void DirectoryComplete(bool ok) override { dir = ok ? 1 : 2; }
  void FileComplete(bool ok) override { file = ok ? 1 : 2; }
  int writeCode = -1, dir = 0, file = 0;
};

// One session carries one client for one command. Resolve must run before Associate, and each
// later request is driven to its end by Run.
class TSession {
 public:
  // This is in seconds. ParseCommon sets it before Resolve copies it into the client.
  int timeout = 20;
  TMMSobject client;
  TCliEvents ev;
  std::string host;

  // The split is at the last colon: "host:103" gives port 103, and a bare host keeps 102. "host:"
  // parses as 0 and is refused, as are ports above 65535 or with trailing text.
  bool Resolve(const std::string& hostPort) {
    host = hostPort;
    std::string name = hostPort;
    int port = 102;
    auto colon = hostPort.rfind(':');
    if (colon != std::string::npos) {
      name = hostPort.substr(0, colon);
      char* end = nullptr;
      long p = std::strtol(hostPort.c_str() + colon + 1, &end, 10);
      if (*end || p <= 0 || p > 65535) return false;
      port = static_cast<int>(p);
    }
    std::uint32_t ip = 0;
    if (!platform::ResolveIpv4(name, ip)) return false;
    // The high byte of ip goes to Ip[0], so the octets are stored most significant first.
    for (int i = 0; i < 4; ++i) client.Main.Ip[i] = static_cast<std::uint8_t>(ip >> (24 - 8 * i));
    client.Main.Port = port;
    client.Main.ReconnectInterval = 3600;  // one attempt: the command reports a failure
    client.Main.ResponseTimeout = timeout;
    client.ResponseTimeout = timeout;
    client.ApplyAddress();
    // The client keeps a pointer to this session's ev, so the session must outlive every Tick.
    // RunMmsReports later replaces this handler with its own.
    client.Events = &ev;
    return true;
  }

  // Ticks until done() or a failure; false on failure (message printed). The time limit is
  // per answer: as long as the server keeps answering within `timeout` seconds, a long
  // command (the browse of a large model) goes on.
  template <class F> bool Run(F done) {
    // Silence is measured on the received-byte counter, and every new byte restarts the window. A
    // rise in the client's own timeout counter since entry also ends the wait.
    auto lastHeard = TClock::now();
    std::int64_t heard = client.Stats().Get(TStatHolder::kBytesReceived);
    const std::int64_t timeouts = client.Stats().Get(TStatHolder::kTimeouts);
    for (;;) {
      client.Tick(TClock::now());
      // done() is tested right after each tick, before any failure test. A result that arrives
      // together with a closing connection therefore still counts.
      if (done()) return true;
      int s = client.MMSState();
      if (client.Stats().Get(TStatHolder::kTimeouts) > timeouts) return Fail(NoAnswerText());
      // A non-default ConnectedAt means a connection was made at some point, so losing it fails at
      // once.
      if (client.ConnectedAt() != TTime{} && client.State() != TTCPObject::kConnected) {
        // The server ended the connection: at once a failure, never a wait for a retry.
        return Fail(everAssociated ? "сервер закрыл соединение"
                                   : "сервер закрыл соединение до установления связи (например, занято "
                                     "предельное число подключений или нужен пароль)");
      }
      if (s == TMMSobject::kMmsAssociated) everAssociated = true;
      // Error, refusal and failure states of the association or the socket end the command. So
      // does any reconnect counted while not associated.
      if (s == TMMSobject::kMmsError || s == TMMSobject::kMmsRefused || s == TMMSobject::kMmsFailure ||
          client.State() == TTCPObject::kFailed || client.State() == TTCPObject::kNoSocket ||
          (client.Stats().Get(TStatHolder::kReconnects) > 0 && s != TMMSobject::kMmsAssociated)) {
        return Fail(TMMSobject::StateCaption(s));
      }
      std::int64_t now = client.Stats().Get(TStatHolder::kBytesReceived);
      if (now != heard) {
        heard = now;
        lastHeard = TClock::now();
      } else if (TClock::now() - lastHeard > std::chrono::seconds(timeout)) {
        return Fail(NoAnswerText());
      }
      // Waits at most 20 ms for socket activity, then ticks again, so the client's timers still
      // advance while the server is silent.
      platform::TSocketWait w{client.Fd(), client.PollEvents(), 0};
      platform::WaitSockets(&w, 1, 20);
    }
  }
  std::string NoAnswerText() const { return "сервер не ответил за " + std::to_string(timeout) + " с"; }
  // Prints host, reason and the client's status text on one stderr line, with carriage returns in
  // the status turned into ';'. It always returns false, so callers can return its result.
  bool Fail(const std::string& what) {
    std::string status = client.StatusText();
    for (char& c : status)
      if (c == '\r') c = ';';
    std::fprintf(stderr, "tavrik32-cli mms: %s: %s (%s)\n", host.c_str(), what.c_str(), status.c_str());
    return false;
  }
  // Set by Run once the association is seen; it decides which closing message Run passes to Fail.
  bool everAssociated = false;
  bool Associate() { return Run([&] { return client.MMSState() == TMMSobject::kMmsAssociated; }); }

  // Finds the node of a reference without loading the whole model: the type of its logical
  // node is asked once, and every reference under that logical node resolves in it.
  TMMSvar* Variable(const std::string& ref) {
    auto slash = ref.find('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 >= ref.size()) {
      std::fprintf(stderr, "tavrik32-cli mms: '%s': expected LD/LN$FC$DO...\n", ref.c_str());
      return nullptr;
    }
    auto& dict = client.Dictionary();
    // The domain (LD) part is added to the dictionary and found or created under the root as a
    // domain node, without asking the server.
    std::uint32_t dn = dict.Add(ref.substr(0, slash));
    TMMSvar* at = client.Root().FindChild(dn);
    if (!at) {
      at = client.Root().AddChild(dn);
      at->Domain = true;
    }
    const std::string item = ref.substr(slash + 1);
    std::size_t i = 0;
    // Walks the '$'-separated parts: "LLN0$ST$Mod$stVal" has four. i <= size lets the last part be
    // handled, and i = j + 1 past the end stops the loop.
    while (i <= item.size()) {
      std::size_t j = item.find('$', i);
      if (j == std::string::npos) j = item.size();
      const std::string part = item.substr(i, j - i);
      const std::int64_t n = dict.Find(part);
      TMMSvar* next = n >= 0 ? at->FindChild(static_cast<std::uint32_t>(n)) : nullptr;
      // Only a part directly under a domain is asked of the server. Its attributes are awaited
      // until nothing is outstanding, and deeper parts are then looked up among the node's
      // children.
      if (!next && at->Domain) {
        next = at->AddChild(dict.Add(part));
        if (!client.GetVariableAttributes(next) || !Run([&] { return client.OutstandingCount() == 0; })) return nullptr;
      }
      // kMmsNone marks a node without a type from the server. Both that case and a name not found
      // end the lookup with a message.
      if (!next || next->Type == kMmsNone) {
        std::fprintf(stderr, "tavrik32-cli mms: %s: the server does not know this variable\n", ref.c_str());
        return nullptr;
      }
      at = next;
      i = j + 1;
    }
    return at;
  }
};

// Depth 0 is a domain, and depths 1 and 2 print names only. Deeper nodes add their type, and with
// values a leaf adds its value too.
void PrintTree(const TMMSobject& c, const TMMSvar& n, int depth, bool values = false) {
  // const_cast is needed only because Dictionary is called on a non-const client; the dictionary
  // is only read here.
  const auto& dict = const_cast<TMMSobject&>(c).Dictionary();
  std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
  if (n.Domain)
    std::printf("%s%s\n", indent.c_str(), dict[n.Name].c_str());
  else if (depth <= 2)
    std::printf("%s%s\n", indent.c_str(), dict[n.Name].c_str());  // logical node, functional constraint
  else if (values && n.Children.empty())
    std::printf("%s%s: %s = %s\n", indent.c_str(), dict[n.Name].c_str(), TypeText(n).c_str(),
                NodeValueText(n, dict).c_str());
  else
    std::printf("%s%s: %s\n", indent.c_str(), dict[n.Name].c_str(), TypeText(n).c_str());
  // An array of more than three elements prints only its first element's subtree and a count: a
  // 10-element array gives element 0, then "... 10 elements".
  if (n.Type == kMmsArray && n.Children.size() > 3) {
    PrintTree(c, *n.Children[0], depth + 1, values);
    std::printf("%s  ... %zu elements\n", indent.c_str(), n.Children.size());
    return;
  }
  for (const auto& ch : n.Children) PrintTree(c, *ch, depth + 1, values);
}

// Reads every logical node of the browsed model on the same association, with the types the
// browse gave (nothing is asked again), in requests whose answers stay well inside the PDU
// size agreed with the server.
bool ReadAll(TSession& s) {
  auto& c = s.client;
  // limit is half the agreed PDU size but never below 1024 bytes: a 65000-byte PDU gives 32500.
  const std::size_t limit = std::max<std::size_t>(1024, static_cast<std::size_t>(c.MaxPduSize()) / 2);
  std::vector<TMMSvar*> batch;
  std::size_t size = 0;
  auto flush = [&] {
    if (batch.empty()) return true;
    bool ok = c.ReadVariables(batch) && s.Run([&] { return c.OutstandingCount() == 0; });
    batch.clear();
    size = 0;
    return ok;
  };
  for (auto& dom : c.Root().Children)
    for (auto& ln : dom->Children) {
      // Logical nodes without a type are left out of the read.
      if (ln->Type == kMmsNone) continue;
      // Each node is estimated at 16 bytes, so a logical node of 200 nodes counts 3200.
      const std::size_t need = ln->CountNodes() * 16;  // the most a value of one node takes, about
      // The batch is sent before it would pass the limit. A single logical node larger than the
      // limit still goes alone in its own request.
      if (!batch.empty() && size + need > limit && !flush()) return false;
      batch.push_back(ln.get());
      size += need;
    }
  return flush();
}

// A value such as "-1" or "-.5e3" is an argument, not an option.
bool LooksNegativeNumber(const std::string& a) {
  // "-5" and "-.5e3" count as values, while "-x" and "--x" do not; a lone "-" is too short to
  // count as either.
  return a.size() > 1 && a[0] == '-' && (std::isdigit(static_cast<unsigned char>(a[1])) || a[1] == '.');
}

// Removes "--timeout SECONDS" wherever it appears before "--", and removes "--" itself, stopping
// there. Any other dash argument before it that is not a negative number makes the usage bad. atoi
// gives 0 for "x", so "--timeout x" is refused, and a final "--timeout" without a value fails as
// an option.
bool ParseCommon(Args& args, TSession& s) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--") {
      args.erase(args.begin() + static_cast<long>(i));  // everything after it is an argument
      break;
    }
    if (args[i] == "--timeout" && i + 1 < args.size()) {
      s.timeout = std::atoi(args[i + 1].c_str());
      if (s.timeout <= 0) return false;
      args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
      // Stepping back makes up for the two erased elements, so the loop resumes at the same
      // position.
      --i;
    } else if (!args[i].empty() && args[i][0] == '-' && args[i].size() > 1 && !LooksNegativeNumber(args[i])) {
      return false;
    }
  }
  return true;
}

int Usage() {
  std::fputs(kMmsHelp, stderr);
  return kUsage;
}

int RunMmsReports(const Args& in);

int RunMms(const Args& in) {
  if (WantsHelp(in)) {
    std::fputs(kMmsHelp, stdout);
    return kOk;
  }
  // reports strips its own options before the common ones, so it is routed away before anything
  // else is parsed.
  if (!in.empty() && in[0] == "reports") return RunMmsReports(in);
  Args args = in;
  bool values = false;
  if (!args.empty() && args[0] == "browse") {
    // --values is taken out only for browse; for any other command it fails ParseCommon as an
    // unknown option.
    auto v = std::find(args.begin(), args.end(), "--values");
    if (v != args.end()) {
      values = true;
      args.erase(v);
    }
  }
  TSession s;
  // Once the options are stripped, args[0] is the command and args[1] the host.
  if (args.size() < 2 || !ParseCommon(args, s)) return Usage();
  const std::string cmd = args[0];
  if (!s.Resolve(args[1])) {
    std::fprintf(stderr, "tavrik32-cli mms: '%s': not a host name or address[:port]\n", args[1].c_str());
    return kFailure;
  }
  if (cmd == "browse") {
    if (args.size() != 2) return Usage();
    // Association, then the model load request, then ticking until the model is loaded. Any
    // failing step ends with exit status 1.
    if (!s.Associate() || !s.client.LoadModel() || !s.Run([&] { return s.client.ModelLoaded(); })) return kFailure;
    auto& c = s.client;
    // Values are read after the model is loaded and before anything is printed, so the tree shows
    // them.
    if (values && !ReadAll(s)) return kFailure;
    for (const auto& dom : c.Root().Children) PrintTree(c, *dom, 0, values);
    std::printf("Data sets:\n");
    for (const auto& ds : c.DataSets()) {
      std::printf("  %s/%s\n", ds->Domain.c_str(), ds->Name.c_str());
      for (const auto& m : ds->MemberNames) std::printf("    %s\n", m.c_str());
    }
    std::printf("Report control blocks:\n");
    for (TMMSvar* rcb : c.ReportControlBlocks()) {
      // "н/д" is printed for a block that has no RptID child.
      std::string id = "н/д";
      for (const auto& ch : rcb->Children)
        if (c.Dictionary()[ch->Name] == "RptID") id = NodeValueText(*ch, c.Dictionary());
      std::printf("  %s RptID=%s\n", c.Reference(rcb).c_str(), id.c_str());
    }
    return kOk;
  }
  if (cmd == "read") {
    if (args.size() < 3) return Usage();
    if (!s.Associate()) return kFailure;
    std::vector<TMMSvar*> vars;
    for (std::size_t i = 2; i < args.size(); ++i) {
      TMMSvar* v = s.Variable(args[i]);
      if (!v) return kFailure;
      vars.push_back(v);
    }
    // All variables are read in one request. A variable without a value prints its error text and
    // makes the exit status 1, while the others still print.
    if (!s.client.ReadVariables(vars) || !s.Run([&] { return s.client.OutstandingCount() == 0; })) return kFailure;
    int rc = kOk;
    for (std::size_t i = 0; i < vars.size(); ++i) {
      std::string text = NodeValueText(*vars[i], s.client.Dictionary());
      std::string why = vars[i]->ValueReceived ? std::string() : ReadErrorText(*vars[i]);
      if (!why.empty()) text += " (" + why + ")";
      std::printf("%s = %s\n", args[i + 2].c_str(), text.c_str());
      if (!vars[i]->ValueReceived) rc = kFailure;
    }
    return rc;
  }
  if (cmd == "write") {
    if (args.size() != 4) return Usage();
    if (!s.Associate()) return kFailure;
    TMMSvar* v = s.Variable(args[2]);
    if (!v) return kFailure;
    s.client.BeginWrite();
    // A text that does not parse for the variable's type is bad usage (2), and nothing has been
    // sent at that point.
    if (!s.client.AddWriteText(v, args[3])) {
      std::fprintf(stderr, "tavrik32-cli mms: '%s' is not a value of type %s\n", args[3].c_str(), TypeText(*v).c_str());
      return kUsage;
    }
    // The wait ends on a write result or when nothing is outstanding. In the second case writeCode
    // can still be -1, and the test below reports that code.
    if (!s.client.SendWrite() || !s.Run([&] { return s.ev.writeCode >= 0 || s.client.OutstandingCount() == 0; }))
      return kFailure;
    // 255 is the only code this command takes as success.
    if (s.ev.writeCode != 255) {
      std::fprintf(stderr, "tavrik32-cli mms: %s: write refused, code %d\n", args[2].c_str(), s.ev.writeCode);
      return kFailure;
    }
    std::printf("%s := %s\n", args[2].c_str(), args[3].c_str());
    return kOk;
  }
  if (cmd == "files") {
    if (args.size() > 3) return Usage();
    if (!s.Associate() || !s.client.ListDirectory(args.size() == 3 ? args[2] : "") ||
        !s.Run([&] { return s.ev.dir != 0; }))
      return kFailure;
    // dir is 1 only for a completed listing.
    if (s.ev.dir != 1) {
      std::fprintf(stderr, "tavrik32-cli mms: the server refused the directory listing\n");
      return kFailure;
    }
    for (const auto& e : s.client.Directory())
      std::printf("%12llu  %s  %s\n", static_cast<unsigned long long>(e.Size),
                  e.Modified ? DateTimeText(e.Modified).c_str() : "                     ", e.Name.c_str());
    return kOk;
  }
  if (cmd == "get") {
    if (args.size() != 4) return Usage();
    if (!s.Associate() || !s.client.DownloadFile(args[2], args[3])) return kFailure;
    // Both a Run failure and an unsuccessful transfer print the same message, which names LOCAL as
    // unchanged.
    if (!s.Run([&] { return s.ev.file != 0; }) || s.ev.file != 1) {
      std::fprintf(stderr, "tavrik32-cli mms: %s: загрузка прервана; %s не изменён\n", args[2].c_str(),
                   args[3].c_str());
      return kFailure;
    }
    return kOk;
  }
  return Usage();
}

// Each report with the members it updated (the updates come before its trace).
struct TReportEvents : TMMSEvents {
  void VariableUpdated(TMMSvar* v) override { pending.push_back(v); }
  void Trace(const std::string& t) override {
    if (t.rfind("Report:", 0) == 0) reports.emplace_back(t.substr(7), pending);
    pending.clear();
  }
  std::vector<TMMSvar*> pending;
  std::vector<std::pair<std::string, std::vector<TMMSvar*>>> reports;
};

int RunMmsReports(const Args& in) {
  Args args;
  std::vector<std::string> blocks;
  long count = -1;
  // --rcb may repeat, and --count must be a positive number. Both are taken out before ParseCommon
  // sees the rest.
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == "--rcb" && i + 1 < in.size()) {
      blocks.push_back(in[++i]);
    } else if (in[i] == "--count" && i + 1 < in.size()) {
      char* end = nullptr;
      count = std::strtol(in[++i].c_str(), &end, 10);
      if (*end || count <= 0) return Usage();
    } else {
      args.push_back(in[i]);
    }
  }
  TSession s;
  if (!ParseCommon(args, s) || args.size() != 2) return Usage();
  if (!s.Resolve(args[1])) {
    std::fprintf(stderr, "tavrik32-cli mms: '%s': not a host name or address[:port]\n", args[1].c_str());
    return kFailure;
  }
  TReportEvents ev;
  auto& c = s.client;
  // This replaces the handler Resolve installed, so write and file results are not tracked while
  // reports run.
  c.Events = &ev;
  if (!s.Associate() || !c.LoadModel() || !s.Run([&] { return c.ModelLoaded(); })) return kFailure;
  c.BuildReportList();
  // Only the reports of the blocks named: instances of one block may share an RptID, and the
  // others may be another client's.
  std::vector<TMMSReportParam*> chosen;
  for (const auto& r : c.Reports().Items) {
    // Reports without an origin block or without a data set are skipped.
    if (!r->Origin || r->DatSet.empty()) continue;
    // Named blocks are compared with the full reference c.Reference gives, in the form
    // LD/LN$BR$name.
    if (!blocks.empty() && std::find(blocks.begin(), blocks.end(), c.Reference(r->Origin)) == blocks.end()) continue;
    chosen.push_back(r.get());
  }
  if (chosen.empty()) {
    std::fprintf(stderr, "tavrik32-cli mms: %s: no report control block with an RptID and a data set\n",
                 s.host.c_str());
    return kFailure;
  }
  c.EnableReports(chosen, true);
  // Waits until ReportStep reaches 11 or 12, the two values this code takes as the end of
  // enabling.
  if (!s.Run([&] { return c.ReportStep() == 11 || c.ReportStep() == 12; })) return kFailure;
  int active = 0;
  for (TMMSReportParam* r : chosen) {
    std::printf("%s %s: %s\n", r->RptID.c_str(), r->Block ? c.Reference(r->Block).c_str() : "-",
                r->Active ? "enabled" : "refused");
    active += r->Active ? 1 : 0;
  }
  std::fflush(stdout);
  // Exits with status 1 when no chosen block was enabled; the per-block lines have already been
  // flushed.
  if (!active) return kFailure;
  long seen = 0;
  // Runs until count reports have been printed or the association is lost. Without --count it ends
  // only on the loss, and no silence limit applies here.
  for (;;) {
    c.Tick(TClock::now());
    if (c.MMSState() != TMMSobject::kMmsAssociated) {
      s.Fail("сервер закрыл соединение");
      return kFailure;
    }
    for (const auto& [id, members] : ev.reports) {
      std::printf("Report %s\n", id.c_str());
      for (TMMSvar* v : members)
        std::printf("  %s = %s\n", c.Reference(v).c_str(), NodeValueText(*v, c.Dictionary()).c_str());
      // count counts reports, not members: --count 2 stops after the second "Report" line and its
      // members.
      if (count > 0 && ++seen >= count) return kOk;
    }
    // Printed reports are cleared on each pass, so none is printed twice.
    ev.reports.clear();
    std::fflush(stdout);
    platform::TSocketWait w{c.Fd(), c.PollEvents(), 0};
    platform::WaitSockets(&w, 1, 20);
  }
}

}  // namespace

// The entry to PrintTree outside the anonymous namespace; it always prints without values.
void PrintMmsTree(const TMMSobject& c, const TMMSvar& n, int depth) { PrintTree(c, n, depth); }

void AddMmsVerbs(std::vector<Verb>& verbs) {
  verbs.push_back({"mms", "browse, read, write and fetch files from an IEC 61850 server", RunMms});
}

}  // namespace t32::cli
