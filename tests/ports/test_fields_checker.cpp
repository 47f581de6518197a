// Fields() is the one description of an item: for every class the factory makes (in the sample
// configuration and with defaults, a child under each parent that takes one), the entries its
// SaveToImage writes are the generic writing of its fields plus the entries it declares as
// written by hand, and every entry of the image has a name in the JSON form.
#include <gtest/gtest.h>

#include "run_program.h"

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/config.h"
#include "model/controller.h"
#include "model/document.h"
#include "model/factory.h"
#include "model/item.h"
#include "model/messages.h"
#include "model/params.h"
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

// The dump names every entry an item writes by hand, under that item, with its key.
TEST_F(FieldsChecker, EveryHandWrittenEntryIsNamedInTheDump) {
  doc_.extendedFormat = true;
  doc_.WriteRecords();
  // The dump's blocks, one per node in tree order: a heading, then lines opening with ". ".
  std::vector<std::string> blocks;
  std::istringstream in(doc_.Dump());
  for (std::string l; std::getline(in, l);) {
    const std::size_t at = l.find_first_not_of(' ');
    if (at == std::string::npos || l.compare(at, 2, ". ") != 0) blocks.emplace_back();
    if (!blocks.empty()) blocks.back() += l + "\n";
  }
  std::size_t i = 0, named = 0;
  doc_.Tree().ForEach([&](TNode* n) {
    ASSERT_LT(i, blocks.size());
    const std::string& block = blocks[i++];
    TItem* item = n->Item();
    if (!item || item->SectionCode() < 0 || dynamic_cast<TRawSection*>(item) || !item->keptSection.empty()) return;
    std::vector<TSlot> slots;
    item->Slots(slots);
    TConfig written;
    written.BeginWrite();
    item->SaveToImage(written);
    const auto& w = written.Image();
    ASSERT_GE(w.size(), std::size_t(TConfig::kDataStart) + 8) << item->ClassName();
    for (const TEntry& e : Entries(w, TConfig::kDataStart + 8, TConfig::kDataStart + Le(w, TConfig::kDataStart + 4, 4)))
      for (const TSlot& s : slots)
        if (s.key == e.key) {
          EXPECT_NE(block.find(std::string(". ") + s.id + " = "), std::string::npos) << item->ClassName() << " key " << e.key << "\n" << block;
          EXPECT_NE(block.find("(key " + std::to_string(e.key) + ")"), std::string::npos) << item->ClassName() << "\n" << block;
          ++named;
        }
  });
  EXPECT_EQ(i, blocks.size());
  EXPECT_GT(named, 0u);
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

// Sets the n-th written text field of an item (counting from 0) to a given text, keeping the
// old one; *count ends as the number of written text fields.
class TTextSetter : public TWrittenTextVisitor {
 public:
  TTextSetter(int n, std::string text) : n_(n), text_(std::move(text)) {}
  void WrittenText(const TField&, std::string& v) override {
    if (count++ == n_) {
      old = v;
      v = text_;
    }
  }
  int count = 0;
  std::string old;

 private:
  int n_;
  std::string text_;
};

// Every text a save writes is one cp1251 holds, or the save (to a file or the controller) and
// the check of the configuration stop, naming the item and the text; nothing reaches the image
// as "?". Each written text field of every class, a row name of every kind of table and a
// group name in turn get a character cp1251 lacks.
TEST_F(FieldsChecker, EveryWrittenTextOutsideCp1251StopsTheSave) {
  const std::string bad = "Ячейка \u2602";
  struct TCase {
    std::string what;
    TItem* item;
    std::function<void()> spoil, mend;
  };
  std::vector<TCase> cases;
  std::set<std::string> tableClasses;
  doc_.Tree().ForEach([&](TNode* n) {
    TItem* item = n->Item();
    if (!item || item->SectionCode() < 0 || dynamic_cast<TRawSection*>(item) || !item->keptSection.empty()) return;
    TTextSetter counter(-1, {});
    item->Fields(counter);
    for (int k = 0; k < counter.count; ++k) {
      auto setter = std::make_shared<TTextSetter>(k, bad);
      // Mending sets the same field back to the text it had.
      cases.push_back({std::string(item->ClassName()) + " field " + std::to_string(k), item,
                       [item, setter] { item->Fields(*setter); },
                       [item, k, setter] {
                         TTextSetter back(k, setter->old);
                         item->Fields(back);
                       }});
    }
    auto* table = dynamic_cast<TParams*>(item);
    if (table && table->Count() > 0 && tableClasses.insert(item->ClassName()).second) {
      auto old = std::make_shared<std::string>(table->At(0)->Name());
      cases.push_back({std::string(item->ClassName()) + " row 1", item, [table, bad] { table->At(0)->SetName(bad); },
                       [table, old] { table->At(0)->SetName(*old); }});
    }
  });
  TProc* proc = doc_.Proc();
  TTIGroup g;
  g.name = "Токи";
  proc->SetGroups({g});
  cases.push_back({"TProc group 1", proc, [proc, bad] { proc->groups[0].name = bad; }, [proc] { proc->groups[0].name = "Токи"; }});
  ASSERT_GT(cases.size(), 40u);

  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    c.spoil();
    const std::string caption = "«" + c.item->Caption() + "»";
    // A message naming the text and the characters (and the item, when asked).
    auto names = [&](const std::vector<std::string>& lines, bool item = true) {
      for (const std::string& e : lines)
        if ((!item || e.find(caption) != std::string::npos) && e.find("«" + bad + "»") != std::string::npos &&
            e.find("«\u2602»") != std::string::npos)
          return true;
      return false;
    };
    msgs_.errors.clear();
    std::vector<std::uint8_t> img;
    EXPECT_FALSE(BuildImage(doc_, TBuildOptions{}, img));
    EXPECT_TRUE(names(msgs_.errors)) << (msgs_.errors.empty() ? "" : msgs_.errors.front());
    bool stops = false;
    EXPECT_TRUE(names(ConfigurationProblems(doc_, &stops)));
    EXPECT_TRUE(stops);
    // The writer itself refuses such a text too: no path writes it as "?". (A row of an output
    // table is written, by name, with the source table that holds it.)
    doc_.WriteRecords();
    EXPECT_TRUE(names(doc_.Config().Refusals(), false));
    c.mend();
  }
  msgs_.errors.clear();
  std::vector<std::uint8_t> img;
  EXPECT_TRUE(BuildImage(doc_, TBuildOptions{}, img)) << (msgs_.errors.empty() ? "" : msgs_.errors.front());
}

}  // namespace
#endif
