/*
 * Holds the IEC 104 station configuration model: lookup tables for object kinds, ASDU send types
 * and poll selectors, the object classes with their kind-specific fields, and the tree of station,
 * groups and objects. TConfigItem owns its child groups and objects through unique_ptr and keeps
 * each one's parent_ or owner pointing back at it, so every move into or out of the tree goes
 * through its Insert, Add and Take methods. The tree is saved as a pre-order block. SerialisedSize
 * must add up exactly what WriteTo writes. ReadTree rebuilds a block into a fresh node that
 * ReadFrom takes over only on success, so a failed read leaves the target unchanged. DumpStation
 * prints the same tree as the text of iec104 show.
 */
#include "iec104/station.h"

#include <cstdio>
#include <cstring>

#include "model/cp1251.h"

namespace t32 {

// ---------------------------------------------------------------------------------------------
// Tables.

const std::array<TKindInfo, 14> kKinds = {{
    {kKindTS, "TS", "одноэлементная информация ", "TTSitem"},
    {kKindTS2, "TS", "двухэлементная информация ", "TTS2Item"},
    {kKindVTI, "VTI", "информация о положении отпаек", "TVTIitem"},
    {kKindTS32, "TS32", "32-разрядное целое", "TTS32item"},
    {kKindMTS, "MTS", "мультиразрядные ТС", "TMultiTSitem"},
    {kKindTI, "TI", "измерения ", "TTIitem"},
    {kKindCounter, "ТII", "интегральные суммы", "TCounterItem"},
    {kKindTU1, "TU1", "однопозиционные команды", "TTU1posItem"},
    {kKindTU2, "TU2", "двухпозиционные команды", "TTUItem"},
    {kKindTR, "TR", "запись уставки (регулирование)", "TTRItem"},
    {kKindRTU, "RTU", "диагностика связи с RTU", "TRTUitem"},
    {kKindPort, "port", "буфер порта связи", "TPortItem"},
    {kKindFile, "file", "файлы", "TFileItem"},
    {kKindLog, "log", "запись журнала РЗА", "TRZAlogitem"},
}};

// Linear search; nullptr for a code not in kKinds. SetKind uses this to refuse unknown kinds, and
// DumpStation uses it to fall back to printing the number.
const TKindInfo* KindInfo(std::int32_t code) {
  for (const auto& k : kKinds)
    if (k.code == code) return &k;
  return nullptr;
}

// Returns 0 when no kind has this short name. kKindTS and kKindTS2 share the short name TS, so
// "TS" always yields the first of them, kKindTS.
std::int32_t KindByShortName(std::string_view name) {
  for (const auto& k : kKinds)
    if (name == k.shortName) return k.code;
  return 0;
}

// An unknown code gives an empty string, so callers test its first character to fall back to the
// numeric code.
const char* KindShortName(std::int32_t code) {
  const TKindInfo* k = KindInfo(code);
  return k ? k->shortName : "";
}

const std::array<TSendType, 44> kSendTypes = {{
    {1, "M_SP_NA_1"},   {2, "M_SP_TA_1"},   {30, "M_SP_TB_1"},  {3, "M_DP_NA_1"},   {4, "M_DP_TA_1"},
    {31, "M_DP_TB_1"},  {5, "M_ST_NA_1"},   {6, "M_ST_TA_1"},   {32, "M_ST_TB_1"},  {9, "M_ME_NA_1"},
    {10, "M_ME_TA_1"},  {34, "M_ME_TD_1"},  {11, "M_ME_NB_1"},  {12, "M_ME_TB_1"},  {35, "M_ME_TE_1"},
    {13, "M_ME_NC_1"},  {14, "M_ME_TC_1"},  {36, "M_ME_TF_1"},  {15, "M_IT_NA_1"},  {16, "M_IT_TA_1"},
    {37, "M_IT_TB_1"},  {45, "C_SC_NA_1"},  {46, "C_DC_NA_1"},  {48, "C_SE_NA_1"},  {49, "C_SE_NB_1"},
    {58, "C_SC_TA_1"},  {59, "C_DC_TA_1"},  {61, "C_SE_TA_1"},  {62, "C_SE_TB_1"},  {100, "C_IC_NA_1"},
    {101, "C_CI_NA_1"}, {102, "C_RD_NA_1"}, {103, "C_CS_NA_1"}, {105, "C_RP_NA_1"}, {70, "M_EI_NA_1"},
    {33, "M_BO_TB_1"},  {120, "F_FR_NA_1"}, {121, "F_SR_NA_1"}, {122, "F_SC_NA_1"}, {123, "F_LS_NA_1"},
    {124, "F_AF_NA_1"}, {125, "F_SG_NA_1"}, {126, "F_DR_NA_1"}, {174, "ARRAY"},
}};

// The table's names are matched first. A result of 0 means the name is unknown.
std::int32_t SendTypeByName(std::string_view name) {
  for (const auto& t : kSendTypes)
    if (name == t.name) return t.code;
  // The standard's own name of the directory type.
  if (name == "F_DR_TA_1") return 126;
  return 0;
}

// Returns the table's name, so code 126 reads back as F_DR_NA_1 even when it was parsed from
// F_DR_TA_1. Empty when the code is not listed.
const char* SendTypeName(std::int32_t code) {
  for (const auto& t : kSendTypes)
    if (t.code == code) return t.name;
  return "";
}

// Index 0 and 1 match the group's askCommand values 0 and 1, which DumpStation prints as 100 and
// 101.
const std::array<const char*, 2> kAskCommands = {"код 100 - команда опроса ",
                                                  "код 101 - команда опроса счетчиков"};
const std::array<TAskEntry, 17> kAsk100 = {{
    {20, "общий опрос станции"}, {21, "опрос группы 1"},  {22, "опрос группы 2 "},  {23, "опрос группы 3 "},
    {24, "опрос группы 4 "},     {25, "опрос группы 5 "}, {26, "опрос группы 6 "},  {27, "опрос группы 7 "},
    {28, "опрос группы 8 "},     {29, "опрос группы 9 "}, {30, "опрос группы 10"},  {31, "опрос группы 11"},
    {32, "опрос группы 12"},     {33, "опрос группы 13"}, {34, "опрос группы 14"},  {35, "опрос группы 15"},
    {36, "опрос группы 16"},
}};
const std::array<TAskEntry, 6> kAsk101 = {{
    {0, "не опрашивается"}, {1, "запрос группы 1"}, {2, "запрос группы 2 "},
    {3, "запрос группы 3 "}, {4, "запрос группы 4 "}, {5, "общий запрос счетчиков"},
}};

// Number of selectors for a poll command. 0 picks kAsk100 (17 entries, codes 20 to 36), 1 picks
// kAsk101 (6 entries, codes 0 to 5), and any other value gives 0.
int AskSelectorCount(int command) {
  return command == 0 ? static_cast<int>(kAsk100.size()) : command == 1 ? static_cast<int>(kAsk101.size()) : 0;
}

const std::array<const char*, 4> kCommandQualifiers = {"нет", "короткий импульс", "длинный импульс",
                                                        "постоянный выход"};
const std::array<const char*, 2> kSetPointFormats = {"масштабированное значение ( id 49h)",
                                                      "нормализовааное значение ( id 48h)"};
const std::array<const char*, 3> kLogDataTypes = {"целочисленный", "вещественный", "время МРххх"};

const char* const kStationTooLarge = "Параметры станции не могут занимать больше 1 МБ: операция отменена";

// Fast check that a text can be stored as it stands. Only ASCII bytes and two-byte UTF-8 letters
// from U+0410 to U+044F are accepted, at most 255 characters in all. Any other character, such as
// Ё or a three-byte sequence, returns false so the caller takes the full cp1251 conversion. chars
// counts characters, not bytes, so 255 Cyrillic letters (510 bytes) still fit.
bool StationTextFits(std::string_view utf8) {
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  std::size_t chars = 0;
  for (std::size_t i = 0; i < utf8.size(); ++chars) {
    if (p[i] < 0x80) {
      ++i;
    } else if ((p[i] == 0xD0 || p[i] == 0xD1) && i + 1 < utf8.size() && (p[i + 1] & 0xC0) == 0x80) {
      // Decodes the two bytes: D0 90 gives (0x10 << 6) | 0x10 = 0x410.
      char32_t c = (char32_t(p[i] & 0x1F) << 6) | (p[i + 1] & 0x3F);
      if (c < 0x410 || c > 0x44F) return false;  // other letters take the general check
      i += 2;
    } else {
      return false;
    }
  }
  return chars <= 255;
}

// Returns the text as the station will store it. The optional flags report whether cp1251 lacked a
// character (replaced) and whether the cp1251 form ran over 255 bytes (cut). A text that passes
// StationTextFits, or converts losslessly within 255 bytes, comes back unchanged. Otherwise the
// cp1251 form is cut to 255 bytes and converted back, so the caller sees the substitutions and the
// truncation that saving would make.
std::string FitStationText(std::string_view utf8, bool* replaced, bool* cut) {
  // The flags are cleared first so that they read false on the fast path.
  if (replaced) *replaced = false;
  if (cut) *cut = false;
  if (StationTextFits(utf8)) return std::string(utf8);
  bool lossless = true;
  std::string cp = Utf8ToCp1251(utf8, &lossless);
  if (replaced) *replaced = !lossless;
  if (cut) *cut = cp.size() > 255;
  if (lossless && cp.size() <= 255) return std::string(utf8);
  if (cp.size() > 255) cp.resize(255);
  return Cp1251ToUtf8(cp);
}

// ---------------------------------------------------------------------------------------------
// Objects.

namespace {

// Length in the block of a text: one cp1251 byte per character, at most 255.
std::size_t StoredLength(const std::string& utf8) {
  // An all-ASCII text has one byte per character, so its byte count is used without decoding;
  // otherwise Utf8Length counts the characters. The clamp to 255 matches the one-byte length
  // prefix, which callers add themselves.
  bool ascii = true;
  for (char c : utf8)
    if (static_cast<unsigned char>(c) >= 0x80) { ascii = false; break; }
  std::size_t n = ascii ? utf8.size() : Utf8Length(utf8);
  return n > 255 ? 255 : n;
}

// Every text enters the station through FitStationText (the windows, the XML and JSON imports),
// which replaces what cp1251 lacks visibly, so the general codec below never meets such a text.
// Texts are converted on every write and read of a large station, so the common case
// (Latin and Cyrillic letters, at most 255 of them) goes through small tables without
// allocating; anything else takes the general codec.
bool PutText(TMemStream& s, const std::string& utf8) {
  unsigned char buf[257];  // length byte, up to 255 characters and one more to see a longer text
  std::size_t n = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const std::size_t len = utf8.size();
  // The loop stops once n reaches 256, which is enough to know that the text is too long for this
  // path.
  for (std::size_t i = 0; i < len && n <= 255;) {
    unsigned char b = p[i];
    if (b < 0x80) {
      buf[1 + n++] = b;
      ++i;
    } else if ((b == 0xD0 || b == 0xD1) && i + 1 < len && (p[i + 1] & 0xC0) == 0x80) {
      char32_t c = (char32_t(b & 0x1F) << 6) | (p[i + 1] & 0x3F);
      // Any other two-byte letter drops the partial buffer, and the whole text goes through the
      // general codec.
      if (c < 0x410 || c > 0x44F) return s.PutShortString(Utf8ToCp1251(utf8));
      // U+0410 to U+044F map in order onto cp1251 0xC0 to 0xFF: А (0x410) becomes 0xC0 and я
      // (0x44F) becomes 0xFF.
      buf[1 + n++] = static_cast<unsigned char>(0xC0 + (c - 0x410));
      i += 2;
    } else {
      return s.PutShortString(Utf8ToCp1251(utf8));
    }
  }
  // More than 255 characters: PutShortString on the general conversion decides how the long text
  // is stored.
  if (n > 255) return s.PutShortString(Utf8ToCp1251(utf8));
  buf[0] = static_cast<unsigned char>(n);
  // Writes the length byte and the n characters in one call.
  return s.MemPut(buf, n + 1);
}

// Reads a length byte and that many cp1251 bytes, then converts them to UTF-8 through a 256-entry
// table. The table is built once, on the first call, from Cp1251ToUtf8, and each entry holds one
// byte's UTF-8 sequence (up to 3 bytes) and its length.
bool GetText(TMemStream& s, std::string& utf8) {
  struct Seq {
    std::uint8_t len;
    char b[3];
  };
  static const std::array<Seq, 256> table = [] {
    std::array<Seq, 256> t{};
    for (int i = 0; i < 256; ++i) {
      char c = static_cast<char>(i);
      std::string u = Cp1251ToUtf8(std::string_view(&c, 1));
      t[i].len = static_cast<std::uint8_t>(u.size());
      std::memcpy(t[i].b, u.data(), u.size());
    }
    return t;
  }();
  std::uint8_t n = 0;
  unsigned char cp[255];
  // Fails when the stream holds fewer bytes than the length byte promises.
  if (!s.MemGet(&n, 1) || !s.MemGet(cp, n)) return false;
  char out[255 * 3];
  std::size_t o = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Seq& q = table[cp[i]];
    // Always copies 3 bytes but advances only by the real length, so the next character overwrites
    // the surplus. out holds 255 * 3 bytes, enough for the widest case.
    std::memcpy(out + o, q.b, 3);
    o += q.len;
  }
  utf8.assign(out, o);
  return true;
}

}  // namespace

// Copies through TPProcItem's copy constructor and clears owner. The copy belongs to no node until
// AddObject or InsertObject sets owner.
std::unique_ptr<TPProcItem> TPProcItem::Clone() const {
  auto* c = new TPProcItem(*this);
  c->owner = nullptr;
  return std::unique_ptr<TPProcItem>(c);
}

// Always copies the name and address. The kind-specific fields are copied only when both objects
// are of the same family, because AssignExtra casts src to its own class. kind, tick and flag are
// not copied, which is why SetKind sets tick and flag itself.
void TPProcItem::Assign(const TPProcItem& src) {
  if (&src == this) return;
  name = src.name;
  address = src.address;
  if (src.Family() == Family()) AssignExtra(src);
}

// Writes the name, version 2, flag, tick and address, then the subclass's fields; WriteTo writes
// the kind before this. Because version 2 is always written, a saved TI object always carries its
// options field.
bool TPProcItem::Write(TMemStream& s) const {
  const std::uint16_t v = 2;
  return PutText(s, name) && s.Put(v) && s.Put(flag) && s.Put(tick) && s.Put(address) && WriteExtra(s);
}

// The version read here stays in the object and tells ReadExtra which fields the stored layout
// has.
bool TPProcItem::Read(TMemStream& s) {
  return GetText(s, name) && s.Get(version) && s.Get(flag) && s.Get(tick) && s.Get(address) && ReadExtra(s);
}

// Must equal what WriteTo and Write produce together: 4 for the kind, the length byte and one byte
// per stored character, 2 for the version, 1 for flag, 1 for tick and 4 for address, then the
// extras. An object named "ab" with no extras takes 4+1+2+2+1+1+4 = 15 bytes.
std::size_t TPProcItem::SerialisedSize() const { return 4 + 1 + StoredLength(name) + 2 + 1 + 1 + 4 + ExtraSize(); }

void TMultiTSitem::AssignExtra(const TPProcItem& src) {
  // Assign has already checked the family, so this downcast matches.
  const auto& o = static_cast<const TMultiTSitem&>(src);
  dataLength = o.dataLength;
  dataMask = o.dataMask;
}

bool TTIitem::WriteExtra(TMemStream& s) const { return s.Put(scale) && s.Put(offset) && s.Put(options); }

// Objects saved before version 2 have no options field. It is read only from version 2 on, and
// otherwise keeps its current value.
bool TTIitem::ReadExtra(TMemStream& s) {
  if (!s.Get(scale) || !s.Get(offset)) return false;
  return version < 2 || s.Get(options);
}

void TTIitem::AssignExtra(const TPProcItem& src) {
  const auto& o = static_cast<const TTIitem&>(src);
  scale = o.scale;
  offset = o.offset;
  options = o.options;
}

void TTUItem::AssignExtra(const TPProcItem& src) { options = static_cast<const TTUItem&>(src).options; }
void TTRItem::AssignExtra(const TPProcItem& src) { options = static_cast<const TTRItem&>(src).options; }

bool TFileItem::WriteExtra(TMemStream& s) const { return s.Put(fileId) && s.Put(delay) && PutText(s, fileName); }
bool TFileItem::ReadExtra(TMemStream& s) { return s.Get(fileId) && s.Get(delay) && GetText(s, fileName); }
// 2 bytes for fileId, 2 for delay, then the file name's length byte and its characters.
std::size_t TFileItem::ExtraSize() const { return 2 + 2 + 1 + StoredLength(fileName); }

void TFileItem::AssignExtra(const TPProcItem& src) {
  const auto& o = static_cast<const TFileItem&>(src);
  fileId = o.fileId;
  delay = o.delay;
  fileName = o.fileName;
}

// element is a raw byte array and the offset float occupies bytes 4 to 7. memcpy takes those bytes
// as they lie, whatever their alignment.
float TRZAlogitem::Offset() const {
  float v;
  std::memcpy(&v, element.data() + 4, 4);
  return v;
}
void TRZAlogitem::SetOffset(float v) { std::memcpy(element.data() + 4, &v, 4); }
// Scale and Mask share the bytes from offset 8: scale uses 4 of them and the mask 8, so setting
// one overwrites the other. DumpStation shows the scale when DataType() is 1 and the mask
// otherwise.
float TRZAlogitem::Scale() const {
  float v;
  std::memcpy(&v, element.data() + 8, 4);
  return v;
}
void TRZAlogitem::SetScale(float v) { std::memcpy(element.data() + 8, &v, 4); }
std::uint64_t TRZAlogitem::Mask() const {
  std::uint64_t v;
  std::memcpy(&v, element.data() + 8, 8);
  return v;
}
void TRZAlogitem::SetMask(std::uint64_t v) { std::memcpy(element.data() + 8, &v, 8); }
void TRZAlogitem::AssignExtra(const TPProcItem& src) { element = static_cast<const TRZAlogitem&>(src).element; }

// Builds an empty object of the class for kind and gives it the name. It returns nullptr for a
// code it does not know, which ReadTree reports as an unknown object type. Every code in kKinds
// has a case, so any kind that passes KindInfo yields an object.
std::unique_ptr<TPProcItem> CreateObject(std::int32_t kind, std::string_view name) {
  std::unique_ptr<TPProcItem> o;
  switch (kind) {
    case kKindTS: o = std::make_unique<TTSitem>(kind); break;
    case kKindTS2: o = std::make_unique<TTS2Item>(kind); break;
    case kKindVTI: o = std::make_unique<TVTIitem>(kind); break;
    case kKindTS32: o = std::make_unique<TTS32item>(kind); break;
    case kKindMTS: o = std::make_unique<TMultiTSitem>(kind); break;
    case kKindTI: o = std::make_unique<TTIitem>(kind); break;
    case kKindCounter: o = std::make_unique<TCounterItem>(kind); break;
    case kKindTU1: o = std::make_unique<TTU1posItem>(kind); break;
    case kKindTU2: o = std::make_unique<TTUItem>(kind); break;
    case kKindTR: o = std::make_unique<TTRItem>(kind); break;
    case kKindRTU: o = std::make_unique<TRTUitem>(kind); break;
    case kKindPort: o = std::make_unique<TPortItem>(kind); break;
    case kKindFile: o = std::make_unique<TFileItem>(kind); break;
    case kKindLog: o = std::make_unique<TRZAlogitem>(kind); break;
    // Codes of the built-in classes: plain objects that yield no signal.
    case 996: case 998: case 1000: o = std::make_unique<TPProcItem>(kind); break;
    default: return nullptr;
  }
  o->name = std::string(name);
  return o;
}

// ---------------------------------------------------------------------------------------------
// Nodes.

std::string TStreamError::Message() const {
  // The byte position is the one ReadTree's Fail recorded, so a damaged block can be located.
  return "Ошибка в параметрах станции МЭК 104 (байт " + std::to_string(position) + "): " + what;
}

TConfigItem::~TConfigItem() {
  // Frees the subtree without recursion, however deep it is.
  std::vector<std::unique_ptr<TGroup>> pending = std::move(children_);
  // Each group's children are moved into pending before the group is destroyed. Its own destructor
  // then finds children_ empty, so nothing recurses.
  while (!pending.empty()) {
    std::unique_ptr<TGroup> g = std::move(pending.back());
    pending.pop_back();
    for (auto& c : g->children_) pending.push_back(std::move(c));
    g->children_.clear();
  }
}

// Counts the ancestors: the station has depth 0 and its top groups have depth 1.
int TConfigItem::Depth() const {
  int d = 0;
  for (const TConfigItem* p = parent_; p; p = p->parent_) ++d;
  return d;
}

// Joins names with dots from the topmost group down and leaves the station out. A group b under a
// reads "a.b", and the station itself yields an empty string.
std::string TConfigItem::PathName() const {
  std::vector<const TConfigItem*> chain;
  for (const TConfigItem* p = this; p && !p->IsStation(); p = p->parent_) chain.push_back(p);
  std::string r;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (!r.empty()) r += '.';
    r += (*it)->name;
  }
  return r;
}

TGroup* TConfigItem::AddChild(std::unique_ptr<TGroup> child) { return InsertChild(children_.size(), std::move(child)); }

// Takes ownership, points the child's parent_ here, and turns an index past the end into an
// append. A null child is ignored and gives nullptr.
TGroup* TConfigItem::InsertChild(std::size_t index, std::unique_ptr<TGroup> child) {
  if (!child) return nullptr;
  child->parent_ = this;
  if (index > children_.size()) index = children_.size();
  return children_.insert(children_.begin() + static_cast<std::ptrdiff_t>(index), std::move(child))->get();
}

// Releases ownership of a direct child and clears its parent_; nullptr if the pointer is not a
// direct child. RemoveChild calls this and lets the returned pointer destroy the group.
std::unique_ptr<TGroup> TConfigItem::TakeChild(TGroup* child) {
  for (auto it = children_.begin(); it != children_.end(); ++it)
    if (it->get() == child) {
      std::unique_ptr<TGroup> g = std::move(*it);
      children_.erase(it);
      g->parent_ = nullptr;
      return g;
    }
  return nullptr;
}

void TConfigItem::RemoveChild(TGroup* child) { TakeChild(child); }

void TConfigItem::ClearChildren() {
  // parent_ is cleared before the groups are destroyed.
  for (auto& c : children_) c->parent_ = nullptr;
  children_.clear();
}

// Keeps, in their order, the objects whose flag is false, and drops the rest; objects past the end
// of erase are kept. With four objects and erase {false, true}, object 1 goes and 1 is returned.
std::size_t TConfigItem::EraseObjects(const std::vector<bool>& erase) {
  std::size_t kept = 0, n = objects_.size();
  for (std::size_t i = 0; i < n; ++i)
    if (i >= erase.size() || !erase[i]) objects_[kept++] = std::move(objects_[i]);
  objects_.resize(kept);
  return n - kept;
}

TGroup* TConfigItem::FindChild(std::string_view exactName) const {
  for (const auto& c : children_)
    if (c->name == exactName) return c.get();
  return nullptr;
}

TPProcItem* TConfigItem::AddObject(std::unique_ptr<TPProcItem> obj) { return InsertObject(objects_.size(), std::move(obj)); }

// Same rules as InsertChild, with owner set in place of parent_.
TPProcItem* TConfigItem::InsertObject(std::size_t index, std::unique_ptr<TPProcItem> obj) {
  if (!obj) return nullptr;
  obj->owner = this;
  if (index > objects_.size()) index = objects_.size();
  return objects_.insert(objects_.begin() + static_cast<std::ptrdiff_t>(index), std::move(obj))->get();
}

// An out-of-range index gives nullptr. Otherwise the object is detached with owner cleared, and
// the later objects shift down by one.
std::unique_ptr<TPProcItem> TConfigItem::TakeObject(std::size_t index) {
  if (index >= objects_.size()) return nullptr;
  std::unique_ptr<TPProcItem> o = std::move(objects_[index]);
  objects_.erase(objects_.begin() + static_cast<std::ptrdiff_t>(index));
  o->owner = nullptr;
  return o;
}

void TConfigItem::ClearObjects() { objects_.clear(); }

TPProcItem* TConfigItem::FindObject(std::string_view exactName) const {
  for (const auto& o : objects_)
    if (o->name == exactName) return o.get();
  return nullptr;
}

// Returns size_t(-1) when obj is not held by this node.
std::size_t TConfigItem::IndexOf(const TPProcItem* obj) const {
  for (std::size_t i = 0; i < objects_.size(); ++i)
    if (objects_[i].get() == obj) return i;
  return static_cast<std::size_t>(-1);
}

// Replaces this node's children and objects with o's, repoints their parent_ and owner, and leaves
// o empty. name, alias and the records are not touched, so callers copy those themselves.
void TConfigItem::TakeTree(TConfigItem& o) {
  ClearChildren();
  objects_.clear();
  for (auto& c : o.children_) {
    c->parent_ = this;
    children_.push_back(std::move(c));
  }
  o.children_.clear();
  for (auto& ob : o.objects_) {
    ob->owner = this;
    objects_.push_back(std::move(ob));
  }
  o.objects_.clear();
}

// The block is the nodes in pre-order: each node's header, records, objects and child count,
// followed by its children. Both directions walk it with an explicit stack.
bool TConfigItem::WriteTo(TMemStream& s) const {
  std::vector<const TConfigItem*> stack{this};
  while (!stack.empty()) {
    const TConfigItem* n = stack.back();
    stack.pop_back();
    const std::uint32_t three = 3;
    // Each node starts with two 32-bit values of 3: a version, which ReadTree checks, and a header
    // word, which it reads but does not check. The name, the alias and the node's records follow.
    if (!s.Put(three) || !s.Put(three) || !PutText(s, n->name) || !PutText(s, n->alias) || !n->WriteRecords(s))
      return false;
    // A station writes no objects, and ReadTree refuses a station with a nonzero count. The
    // station's built-in objects are recreated by MakeBuiltIns after each read.
    std::uint32_t count = n->IsStation() ? 0 : static_cast<std::uint32_t>(n->objects_.size());
    if (!s.Put(count)) return false;
    for (std::uint32_t i = 0; i < count; ++i)
      if (!s.Put(n->objects_[i]->kind) || !n->objects_[i]->Write(s)) return false;
    std::uint32_t kids = static_cast<std::uint32_t>(n->children_.size());
    if (!s.Put(kids)) return false;
    // Children are pushed in reverse so that the first child is popped next, which gives
    // pre-order.
    for (auto it = n->children_.rbegin(); it != n->children_.rend(); ++it) stack.push_back(it->get());
  }
  return true;
}

// Adds up the fields WriteTo writes: two 4-byte words, both texts with their length bytes, the
// records, the object count and the child count. Serialise uses the total to allocate an exact
// buffer. Order does not matter for a sum, so children are pushed as they come.
std::size_t TConfigItem::SerialisedSize() const {
  std::size_t total = 0;
  std::vector<const TConfigItem*> stack{this};
  while (!stack.empty()) {
    const TConfigItem* n = stack.back();
    stack.pop_back();
    total += 4 + 4 + 1 + StoredLength(n->name) + 1 + StoredLength(n->alias) + n->RecordsSize() + 4 + 4;
    if (!n->IsStation())
      for (const auto& o : n->objects_) total += o->SerialisedSize();
    for (const auto& c : n->children_) stack.push_back(c.get());
  }
  return total;
}

std::vector<std::uint8_t> TConfigItem::Serialise() const {
  // The buffer is sized by SerialisedSize before WriteTo fills it.
  std::vector<std::uint8_t> buf(SerialisedSize());
  TMemStream s(buf.data(), buf.size());
  WriteTo(s);
  return buf;
}

namespace {

// The smallest serialised object (kind, empty name, version, flag, tick, address) and group.
constexpr std::size_t kMinObjectBytes = 4 + 1 + 2 + 1 + 1 + 4;
// The counts read from the stream are checked against these smallest sizes before any object or
// group is built.
constexpr std::size_t kMinGroupBytes = 4 + 4 + 1 + 1 + 32 + 4 + 4;

struct TReadState {
  TMemStream& s;
  TStreamError* error;
  // Records where and why reading stopped, if the caller asked for it, and returns false so that a
  // failing step can return the call directly.
  bool Fail(std::size_t at, std::string what) {
    if (error) {
      error->position = at;
      error->what = std::move(what);
    }
    return false;
  }
};

}  // namespace

// Rebuilds a saved tree into fresh: the root node first, then its children in the pre-order that
// WriteTo used. Each stack entry holds a node and the number of its children still to read, so a
// child is read in full, with its own child count, before its siblings. depth is the nesting that
// fresh will have in its final tree, so the nesting limit covers where the groups will end up.
bool TConfigItem::ReadTree(TMemStream& s, TConfigItem& fresh, int depth, TStreamError* error) {
  TReadState st{s, error};
  const char* const kCut = "данные оборваны";
  // Reads one node's own part; `children` gets its child count.
  auto readNode = [&](TConfigItem& n, std::uint32_t& children) {
    // Position for a failure report; an exhausted stream reports its size, the end of the data.
    std::size_t at = s.Left() == 0 ? s.Size() : static_cast<std::size_t>(s.MemPos());
    std::uint32_t ver = 0, header = 0;
    if (!s.Get(ver)) return st.Fail(at, kCut);
    if (ver != 3) return st.Fail(at, "версия " + std::to_string(ver) + " не поддерживается");
    at = static_cast<std::size_t>(s.MemPos());
    if (!s.Get(header)) return st.Fail(at, kCut);
    at = static_cast<std::size_t>(s.MemPos());
    if (!GetText(s, n.name)) return st.Fail(at, kCut);
    at = static_cast<std::size_t>(s.MemPos());
    if (!GetText(s, n.alias)) return st.Fail(at, kCut);
    at = static_cast<std::size_t>(s.MemPos());
    if (!n.ReadRecords(s)) return st.Fail(at, kCut);
    at = static_cast<std::size_t>(s.MemPos());
    std::uint32_t count = 0;
    if (!s.Get(count)) return st.Fail(at, kCut);
    if (n.IsStation() && count != 0)
      return st.Fail(at, "у станции не может быть своих объектов (" + std::to_string(count) + ")");
    // The count must fit the bytes left at the smallest object size, so a corrupt count cannot
    // start a long loop. With 100 bytes left, at most 100 / 13 = 7 objects are accepted.
    if (count > s.Left() / kMinObjectBytes)
      return st.Fail(at, "объектов (" + std::to_string(count) + ") больше, чем вмещают оставшиеся данные");
    for (std::uint32_t i = 0; i < count; ++i) {
      at = static_cast<std::size_t>(s.MemPos());
      std::int32_t kind = 0;
      if (!s.Get(kind)) return st.Fail(at, kCut);
      std::unique_ptr<TPProcItem> o = CreateObject(kind);
      if (!o) return st.Fail(at, "неизвестный тип объекта " + std::to_string(kind));
      at = static_cast<std::size_t>(s.MemPos());
      if (!o->Read(s)) return st.Fail(at, kCut);
      n.AddObject(std::move(o));
    }
    at = static_cast<std::size_t>(s.MemPos());
    if (!s.Get(children)) return st.Fail(at, kCut);
    // Same guard for the child count, using the smallest group size.
    if (children > s.Left() / kMinGroupBytes)
      return st.Fail(at, "групп (" + std::to_string(children) + ") больше, чем вмещают оставшиеся данные");
    return true;
  };
  std::uint32_t kids = 0;
  if (!readNode(fresh, kids)) return false;
  std::vector<std::pair<TConfigItem*, std::uint32_t>> stack{{&fresh, kids}};
  while (!stack.empty()) {
    auto& [node, left] = stack.back();
    if (left == 0) {
      stack.pop_back();
      continue;
    }
    --left;
    TConfigItem* parent = node;
    // stack.size() plus depth is the depth of the group about to be made; past kMaxGroupDepth the
    // read stops.
    if (static_cast<int>(stack.size()) + depth > kMaxGroupDepth)
      return st.Fail(static_cast<std::size_t>(s.MemPos()),
                     "вложенность групп больше " + std::to_string(kMaxGroupDepth));
    // The child is attached before it is read, so a failure leaves a partial tree in fresh, which
    // the caller then drops.
    TGroup* g = parent->AddChild(std::make_unique<TGroup>(3));
    // readNode overwrites kids, and the new stack entry takes that count.
    if (!readNode(*g, kids)) return false;
    stack.emplace_back(g, kids);
  }
  return true;
}

// ----- Group.

void TGroup::Assign(const TGroup& src) {
  // Copies only the group's own settings; its children and objects stay as they are.
  if (&src == this) return;
  name = src.name;
  alias = src.alias;
  record = src.record;
}

// Copies the whole subtree without recursion. Each stack entry pairs a source group with its new
// copy; the copy's children are created empty and filled when their own entry is popped. Objects
// are copied through Clone.
std::unique_ptr<TGroup> TGroup::DeepCopy() const {
  auto top = std::make_unique<TGroup>(level);
  std::vector<std::pair<const TGroup*, TGroup*>> stack{{this, top.get()}};
  while (!stack.empty()) {
    auto [src, dst] = stack.back();
    stack.pop_back();
    dst->Assign(*src);
    dst->version = src->version;
    for (const auto& o : src->Objects()) dst->AddObject(o->Clone());
    for (const auto& c : src->Children()) {
      TGroup* d = dst->AddChild(std::make_unique<TGroup>(c->level));
      stack.emplace_back(c.get(), d);
    }
  }
  return top;
}

// Changes the kind of the group and of every object in it. Each object is rebuilt as the new
// kind's class and keeps its name, address, tick and flag, plus its family fields when the family
// stays the same. sendType is reset to 0 because it was chosen for the old kind. An unknown kind
// is refused, and the same kind changes nothing.
bool TGroup::SetKind(std::int32_t kind) {
  if (!KindInfo(kind)) return false;
  if (kind == record.kind) return true;
  std::vector<std::unique_ptr<TPProcItem>> converted;
  converted.reserve(Objects().size());
  for (const auto& o : Objects()) {
    // Never null here: KindInfo accepted kind, and CreateObject has a case for every listed kind.
    std::unique_ptr<TPProcItem> n = CreateObject(kind);
    n->Assign(*o);
    n->tick = o->tick;
    n->flag = o->flag;
    converted.push_back(std::move(n));
  }
  // The old objects are dropped only after all the replacements are built.
  ClearObjects();
  for (auto& n : converted) AddObject(std::move(n));
  record.kind = kind;
  record.sendType = 0;
  return true;
}

bool TGroup::WriteRecords(TMemStream& s) const {
  const TGroupRecord& r = record;
  return s.Put(r.baseAddress) && s.Put(r.kind) && s.Put(r.askCommand) && s.Put(r.askSelector) &&
         s.Put(r.askPeriod) && s.Put(r.commonAddress) && s.Put(r.sendType) && s.MemPut(r.held.data(), 12);
}

bool TGroup::ReadRecords(TMemStream& s) {
  TGroupRecord& r = record;
  // Fields are read in the order WriteRecords writes them.
  return s.Get(r.baseAddress) && s.Get(r.kind) && s.Get(r.askCommand) && s.Get(r.askSelector) &&
         s.Get(r.askPeriod) && s.Get(r.commonAddress) && s.Get(r.sendType) && s.MemGet(r.held.data(), 12);
}

// Reads into a fresh group so that this group changes only on success. A group without a parent is
// counted at depth 1, as a top group of a station would be.
bool TGroup::ReadFrom(TMemStream& s, TStreamError* error) {
  TGroup fresh(level);
  if (!ReadTree(s, fresh, Depth() > 0 ? Depth() : 1, error)) return false;
  version = 3;
  name = fresh.name;
  alias = fresh.alias;
  record = fresh.record;
  TakeTree(fresh);
  return true;
}

// ----- Station.

namespace {

// The version is passed in. The main channel is always written as 4, which makes ReadRecords
// expect every record after it, while the reserve channel keeps its own version.
bool PutChannel(TMemStream& s, const TChannel104& c, std::int32_t version) {
  return s.Put(version) && s.MemPut(c.localIp.data(), 4) && s.Put(c.t0) && s.Put(c.reconnect) && s.Put(c.t1) &&
         s.Put(c.t2) && s.Put(c.t3) && s.Put(c.k) && s.Put(c.w) && s.MemPut(c.remoteIp.data(), 4);
}

bool GetChannel(TMemStream& s, TChannel104& c) {
  return s.Get(c.version) && s.MemGet(c.localIp.data(), 4) && s.Get(c.t0) && s.Get(c.reconnect) && s.Get(c.t1) &&
         s.Get(c.t2) && s.Get(c.t3) && s.Get(c.k) && s.Get(c.w) && s.MemGet(c.remoteIp.data(), 4);
}

}  // namespace

// A new station starts with its built-in objects and with main as the active channel.
TWS_104::TWS_104() : TConfigItem(2) {
  MakeBuiltIns();
  Activate();
}

// Clears any objects the station holds and recreates the two built-ins, both ticked. They are
// never saved, so this runs again after each read.
void TWS_104::MakeBuiltIns() {
  ClearObjects();
  auto ps = std::make_unique<TPSitem>(kKindTS32);
  ps->name = "состояние связи";
  ps->tick = 1;
  AddObject(std::move(ps));
  auto ask = std::make_unique<TKPAskItem>(kKindTR);
  ask->name = "опрос";
  ask->tick = 1;
  AddObject(std::move(ask));
}

// Must run after main and extra are set; copies the main channel and main port into the active
// ones.
void TWS_104::Activate() {
  active = main;
  activePort = extra.mainPort;
}

// A station without a name is captioned with its main channel's remote IP.
std::string TWS_104::Caption() const {
  if (!name.empty()) return name;
  return OctetsToIpText(main.remoteIp.data());
}

// Byte count of WriteRecords, which SerialisedSize adds for the station node.
std::size_t TWS_104::RecordsSize() const { return 40 + 40 + 16 + 20; }

bool TWS_104::WriteRecords(TMemStream& s) const {
  const TStationSettings& g = settings;
  const TStationExtra& e = extra;
  return PutChannel(s, main, 4) && PutChannel(s, reserve, reserve.version) && s.Put(g.commonAddress) &&
         s.Put(g.commandsWithTime) && s.Put(g.setPointsWithTime) && s.Put(g.giInterval) && s.Put(g.syncInterval) &&
         s.Put(g.noSyncOnConnect) && s.Put(g.extraChecksum) && s.Put(g.noGiOnConnect) && s.Put(g.linkLossDelay) &&
         s.Put(g.switchedOff) && s.Put(e.mainPort) && s.Put(e.held1) && s.Put(e.askTimeout) &&
         s.Put(e.toReserveAfter) && s.Put(e.retryMainEvery) && s.Put(e.reservePort) && s.MemPut(e.held2.data(), 6);
}

bool TWS_104::ReadRecords(TMemStream& s) {
  // Older layouts stop earlier: the main record's version says which records follow.
  if (!GetChannel(s, main)) return false;
  // The main channel's version decides which records follow: 4 and above has a reserve channel, 2
  // and above the common settings, 3 and above the extra record. A version 1 block holds only the
  // main channel, and the other records keep their current values.
  const std::int32_t v = main.version;
  if (v > 3 && !GetChannel(s, reserve)) return false;
  TStationSettings& g = settings;
  if (v > 1 && !(s.Get(g.commonAddress) && s.Get(g.commandsWithTime) && s.Get(g.setPointsWithTime) &&
                 s.Get(g.giInterval) && s.Get(g.syncInterval) && s.Get(g.noSyncOnConnect) &&
                 s.Get(g.extraChecksum) && s.Get(g.noGiOnConnect) && s.Get(g.linkLossDelay) && s.Get(g.switchedOff)))
    return false;
  TStationExtra& e = extra;
  if (v > 2 && !(s.Get(e.mainPort) && s.Get(e.held1) && s.Get(e.askTimeout) && s.Get(e.toReserveAfter) &&
                 s.Get(e.retryMainEvery) && s.Get(e.reservePort) && s.MemGet(e.held2.data(), 6)))
    return false;
  return true;
}

// Reads into a fresh station and takes it over only on success. fresh starts without objects,
// because a station block never holds any.
bool TWS_104::ReadFrom(TMemStream& s, TStreamError* error) {
  TWS_104 fresh;
  fresh.ClearObjects();
  if (!ReadTree(s, fresh, 0, error)) return false;
  TakeFrom(fresh);
  return true;
}

// Takes the settings and the tree from o and leaves o's tree empty. It then recreates the
// built-ins, since TakeTree replaced this station's objects with o's, and switches to the main
// channel.
void TWS_104::TakeFrom(TWS_104& o) {
  version = 3;
  name = o.name;
  alias = o.alias;
  main = o.main;
  reserve = o.reserve;
  settings = o.settings;
  extra = o.extra;
  TakeTree(o);
  MakeBuiltIns();
  Activate();
}

// The new station already has built-ins from its constructor. Only the groups are deep-copied, so
// its built-in objects are new ones, not copies.
std::unique_ptr<TWS_104> TWS_104::DeepCopy() const {
  auto c = std::make_unique<TWS_104>();
  c->name = name;
  c->alias = alias;
  c->main = main;
  c->reserve = reserve;
  c->settings = settings;
  c->extra = extra;
  c->groupCounter_ = groupCounter_;
  c->tagCounter_ = tagCounter_;
  for (const auto& g : Children()) c->AddChild(g->DeepCopy());
  c->Activate();
  return c;
}

// Clears out, then lists in pre-order every object whose tick is 1, each with its dotted path.
// Objects held by the station itself get their bare name.
void TWS_104::ListTicked(std::vector<std::pair<std::string, TPProcItem*>>& out) const {
  out.clear();
  std::vector<const TConfigItem*> stack{this};
  while (!stack.empty()) {
    const TConfigItem* n = stack.back();
    stack.pop_back();
    std::string path = n->PathName();
    for (const auto& o : n->Objects())
      if (o->tick == 1) out.emplace_back(path.empty() ? o->name : path + "." + o->name, o.get());
    for (auto it = n->Children().rbegin(); it != n->Children().rend(); ++it) stack.push_back(it->get());
  }
}

namespace {
// Visits every object in the tree. Children are pushed in order, so this is not pre-order, which
// the tick setters below do not need.
template <class F> void ForEachObject(const TConfigItem& root, F f) {
  std::vector<const TConfigItem*> stack{&root};
  while (!stack.empty()) {
    const TConfigItem* n = stack.back();
    stack.pop_back();
    for (const auto& o : n->Objects()) f(*o);
    for (const auto& c : n->Children()) stack.push_back(c.get());
  }
}
}  // namespace

void TWS_104::TickAll() {
  ForEachObject(*this, [](TPProcItem& o) { o.tick = 1; });
}

void TWS_104::UntickAll() {
  // Built-in objects stay ticked.
  ForEachObject(*this, [](TPProcItem& o) { o.tick = o.BuiltIn() ? 1 : 0; });
}

// Shows the object's address and, in hex, its sum with the group's base address; an object without
// an owner uses base 0. Address 5 in a group with base 256 gives "5 [0105h]". The sum is taken
// unsigned, so it wraps instead of overflowing.
std::string TWS_104::AddressText(const TPProcItem& obj) {
  std::int32_t base = obj.owner ? obj.owner->BaseAddress() : 0;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%d [%4.4xh]", obj.address,
                static_cast<unsigned>(static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(obj.address)));
  return buf;
}

// ---------------------------------------------------------------------------------------------
// The text of `iec104 show`.

namespace {

std::string Num(long long v) { return std::to_string(v); }

std::string Float(float f) {
  char buf[64];
  // %.9g prints enough digits to read back the same float.
  std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(f));
  return buf;
}

std::string Channel(const char* title, const TChannel104& c, std::uint16_t port) {
  return std::string(title) + ": LocalIP=" + OctetsToIpText(c.localIp.data()) +
         " RemoteIP=" + OctetsToIpText(c.remoteIp.data()) + " Port=" + Num(port) +
         " ReconnectInterval=" + Num(c.reconnect) + " t0=" + Num(c.t0) + " t1=" + Num(c.t1) + " t2=" + Num(c.t2) +
         " t3=" + Num(c.t3) + " k=" + Num(c.k) + " w=" + Num(c.w) + "\n";
}

// Family-specific fields for one object line; plain objects add nothing.
std::string Extras(const TPProcItem& o) {
  switch (o.Family()) {
    case TFamily::kMeasure: {
      const auto& t = static_cast<const TTIitem&>(o);
      return " scale=" + Float(t.scale) + " offset=" + Float(t.offset) + " options=" + Num(t.options);
    }
    case TFamily::kMultiTS: {
      const auto& t = static_cast<const TMultiTSitem&>(o);
      return " datalen=" + Num(t.dataLength) + " datamask=" + Num(t.dataMask);
    }
    case TFamily::kCommand: return " options=" + Num(static_cast<const TTUItem&>(o).options);
    case TFamily::kSetPoint: return " options=" + Num(static_cast<const TTRItem&>(o).options);
    case TFamily::kFile: {
      const auto& t = static_cast<const TFileItem&>(o);
      return " fileID=" + Num(t.fileId) + " delay=" + Num(t.delay) + " filename=\"" + t.fileName + "\"";
    }
    case TFamily::kLog: {
      const auto& t = static_cast<const TRZAlogitem&>(o);
      return " size=" + Num(t.Size()) + " type=" + Num(t.DataType()) + " offset=" + Float(t.Offset()) +
             (t.DataType() == 1 ? " scale=" + Float(t.Scale()) : " mask=" + Num(static_cast<long long>(t.Mask())));
    }
    case TFamily::kPlain: break;
  }
  return {};
}

}  // namespace

// Prints the station's settings and both channels, then walks the tree in pre-order. Each group
// prints its record, and each object prints its kind, address, a tick mark (+ or -), its path and
// its extra fields. Unknown kinds and send types print as numbers.
std::string DumpStation(const TWS_104& st) {
  const TStationSettings& g = st.settings;
  const TStationExtra& e = st.extra;
  std::string r = "station \"" + st.name + "\" ASDUaddr=" + Num(g.commonAddress) + "\n";
  r += "common: BreakTO=" + Num(g.linkLossDelay) + " ResvChannelTO=" + Num(e.toReserveAfter) +
       " CheckBaseChannelInterval=" + Num(e.retryMainEvery) + " AskInterval=" + Num(g.giInterval) +
       " AskTO=" + Num(e.askTimeout) + " SyncInterval=" + Num(g.syncInterval) +
       " AskOnConnect=" + Num(!g.noGiOnConnect) + " SyncOnConnect=" + Num(!g.noSyncOnConnect) +
       " ExtraCS=" + Num(g.extraChecksum) + "\n";
  r += "control: TUwithTimeTag=" + Num(g.commandsWithTime) + " TRwithTimeTag=" + Num(g.setPointsWithTime) + "\n";
  r += Channel("main", st.main, e.mainPort);
  r += Channel("reserve", st.reserve, e.reservePort);
  std::vector<const TConfigItem*> stack{&st};
  while (!stack.empty()) {
    const TConfigItem* n = stack.back();
    stack.pop_back();
    std::string path = n->PathName();
    if (!n->IsStation()) {
      const TGroupRecord& gr = static_cast<const TGroup*>(n)->record;
      // askCommand values 0 and 1 print as the command codes 100 and 101; any other value prints
      // as it is.
      r += "group " + path + ": type=" + (KindInfo(gr.kind) ? KindShortName(gr.kind) : Num(gr.kind).c_str()) +
           " ASDUaddr=" + Num(gr.commonAddress) + " Baseaddr=" + Num(gr.baseAddress) +
           " AskType=" + Num(gr.askCommand == 0 ? 100 : gr.askCommand == 1 ? 101 : gr.askCommand) +
           " AskSelector=" + Num(gr.askSelector) + " AskPeriod=" + Num(gr.askPeriod) +
           " sendtype=" + (SendTypeName(gr.sendType)[0] ? SendTypeName(gr.sendType) : Num(gr.sendType).c_str()) +
           (n->alias.empty() ? "" : " alias=\"" + n->alias + "\"") + "\n";
    }
    for (const auto& o : n->Objects()) {
      const char* shortName = KindShortName(o->kind);
      // Built-in objects are printed without extra fields.
      r += "  " + std::string(shortName[0] ? shortName : Num(o->kind).c_str()) + " " + TWS_104::AddressText(*o) +
           " " + (o->tick ? "+" : "-") + " " + (path.empty() ? o->name : path + "." + o->name) + (o->BuiltIn() ? "" : Extras(*o)) + "\n";
    }
    for (auto it = n->Children().rbegin(); it != n->Children().rend(); ++it) stack.push_back(it->get());
  }
  return r;
}

}  // namespace t32
