// Fields() is the one description of an item: for every class the factory makes (in the sample
// configuration and with defaults, a child under each parent that takes one), the entries its
// SaveToImage writes are the generic writing of its fields plus the entries it declares as
// written by hand, and every entry of the image has a name in the JSON form.
#include <gtest/gtest.h>

#include "run_program.h"

#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/config.h"
#include "model/document.h"
#include "model/factory.h"
#include "model/item.h"
#include "model/messages.h"
#include "model/rawsection.h"
#include "ports/port_menu.h"
#include "ports/register.h"
#include "project/cfgfile.h"
#include "project/json.h"

#ifdef T32_CLI
namespace {
namespace fs = std::filesystem;
using namespace t32;

struct TEntry {
  int key;
  std::vector<std::uint8_t> bytes;
};

std::uint32_t Le(const std::vector<std::uint8_t>& b, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = 0; i < n; ++i) v |= std::uint32_t(b[at + static_cast<std::size_t>(i)]) << (8 * i);
  return v;
}

// The first-level entries of the records in img[from, end): nested sections are passed over.
std::vector<TEntry> Entries(const std::vector<std::uint8_t>& img, std::size_t from, std::size_t end) {
  std::vector<TEntry> out;
  for (std::size_t p = from; p + 8 <= end;) {
    std::size_t len = Le(img, p + 4, 4);
    if (len < 8 || p + len > end) break;
    if (img[p] == 0xF2) out.push_back({static_cast<int>(Le(img, p + 2, 2)), {img.begin() + long(p + 8), img.begin() + long(p + len)}});
    p += len;
  }
  return out;
}

// The document: the sample configuration, then every registered class it lacks with its
// defaults, and a child under every item whose class takes one.
void Build(TDocument& doc, const std::string& dir) {
  std::string cfg = dir + "/s.cfg";
  ASSERT_EQ(test::RunCli("new --sample '" + cfg + "'").exit, 0);
  TCpu cpu = TCpu::Cpu927;
  ASSERT_TRUE(OpenConfigFile(doc, cfg, &cpu));
  const auto regs = doc.Factory().Registered();
  std::set<std::string> present;
  doc.Tree().ForEach([&](TNode* n) {
    if (n->Item()) present.insert(n->Item()->ClassName());
  });
  for (const auto& r : regs) {
    if (!r.parentClass.empty() || present.count(r.maker()->ClassName())) continue;
    const bool port = r.place == TItemPlace::Port;
    TNode* n = doc.Tree().Add(port ? doc.ProcNode() : doc.Tree().Root(), r.maker());
    if (port) n->Item()->number = static_cast<std::uint8_t>(LowestFreePortNumber(doc, n->Item()));
  }
  std::vector<TNode*> nodes;
  doc.Tree().ForEach([&](TNode* n) { nodes.push_back(n); });
  for (TNode* n : nodes)
    for (const auto& r : regs)
      if (n->Item() && r.parentClass == n->Item()->ClassName()) doc.Tree().Add(n, r.maker());
  doc.AfterEdit();
}

class FieldsChecker : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("t32fields." + std::to_string(::getpid()));
    fs::create_directories(dir_);
    Build(doc_, dir_.string());
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
  TRecordedMessages msgs_;
  TDocument doc_{&msgs_, &PortsFactory()};
};

TEST_F(FieldsChecker, WrittenEntriesAreTheFieldsAndTheDeclaredExtras) {
  doc_.extendedFormat = true;
  doc_.WriteRecords();  // what items work out while the whole tree is written
  std::set<std::string> seen;
  doc_.Tree().ForEach([&](TNode* n) {
    TItem* item = n->Item();
    if (!item || item->SectionCode() < 0 || dynamic_cast<TRawSection*>(item) || !item->keptSection.empty()) return;
    const std::string cls = item->ClassName();
    seen.insert(cls);
    TConfig written;
    written.BeginWrite();
    item->SaveToImage(written);
    const auto& w = written.Image();
    ASSERT_GE(w.size(), std::size_t(TConfig::kDataStart) + 8) << cls;
    std::vector<TEntry> got = Entries(w, TConfig::kDataStart + 8, TConfig::kDataStart + Le(w, TConfig::kDataStart + 4, 4));

    TConfig generic;
    generic.BeginWrite();
    generic.PutU8(48, item->version);
    TImageWriter gw(generic);
    item->Fields(gw);
    std::vector<TEntry> want = Entries(generic.Image(), TConfig::kDataStart, generic.Image().size());

    std::vector<TSlot> slots;
    item->Slots(slots);
    std::set<int> extra;
    for (const TSlot& s : slots) extra.insert(s.key);
    std::set<int> fieldKeys;
    for (const TEntry& e : want) fieldKeys.insert(e.key);

    // Entries that are fields come in the fields' order with the fields' bytes; every other
    // entry is a declared extra.
    std::vector<TEntry> fieldsWritten;
    for (const TEntry& e : got) {
      if (fieldKeys.count(e.key))
        fieldsWritten.push_back(e);
      else
        EXPECT_TRUE(extra.count(e.key)) << cls << " writes key " << e.key << ", neither a field nor a declared extra";
    }
    ASSERT_EQ(fieldsWritten.size(), want.size()) << cls << ": the fields written differ from Fields()";
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(fieldsWritten[i].key, want[i].key) << cls << ": field order, entry " << i;
      EXPECT_EQ(fieldsWritten[i].bytes, want[i].bytes) << cls << ": bytes of key " << want[i].key;
    }
  });
  // Every class the factory makes was seen.
  for (const auto& r : doc_.Factory().Registered()) EXPECT_TRUE(seen.count(r.maker()->ClassName())) << r.maker()->ClassName();
}

// Every entry of every section has a name in the JSON form; only kept sections stay bare.
TEST_F(FieldsChecker, EveryEntryIsNamedInTheJsonForm) {
  std::string text = ExportJson(doc_, TCpu::Cpu927);
  ASSERT_FALSE(text.empty()) << (msgs_.errors.empty() ? "" : msgs_.errors.back());
  auto j = nlohmann::json::parse(text);
  std::function<void(const nlohmann::json&, const std::string&)> walk = [&](const nlohmann::json& s, const std::string& path) {
    std::string here = path + "/" + s.value("class", std::to_string(s["section"].get<int>()));
    if (s.contains("raw")) return;
    EXPECT_TRUE(s.contains("class")) << here;
    for (const auto& e : s.value("entries", nlohmann::json::array()))
      EXPECT_TRUE(e.contains("id")) << here << " key " << e["key"];
    for (const auto& c : s.value("children", nlohmann::json::array())) walk(c, here);
  };
  for (const auto& s : j["sections"]) walk(s, "");
}

}  // namespace
#endif
