// One configuration: the item tree, the signal storage, the image reader/writer and the
// per-document flags. Everything that would otherwise be process-wide lives here, so that
// every test and every window works on its own independent document.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/config.h"
#include "model/tree.h"

namespace t32 {

class TMessages;
class TItemFactory;
class TController;
class TProc;
class TPortIP;
class TStorage;
class TAppContext;
class TItem;

// One thing reading an image did not take as it stood: an item or section kept unchanged (and
// not edited), or an odd value the reader changed. Said to the user once, after reading.
struct TLoadNote {
  std::string where;  // the item's place in the tree ("1_Порт опроса КП / 3_КП")
  std::string what;   // the reason, a sentence
  bool kept = true;   // kept unchanged (true) or changed on reading (false)
};

class TDocument {
 public:
  // msgs: where errors and questions go (a silent recorder when null);
  // factory: the classes images may contain (DefaultFactory() when null).
  explicit TDocument(TMessages* msgs = nullptr, const TItemFactory* factory = nullptr);
  ~TDocument();
  TDocument(const TDocument&) = delete;
  TDocument& operator=(const TDocument&) = delete;

  TTree& Tree() { return tree_; }
  const TTree& Tree() const { return tree_; }
  TConfig& Config() { return config_; }
  TMessages& Messages() { return *messages_; }
  void SetMessages(TMessages* m);
  const TItemFactory& Factory() const { return *factory_; }
  TStorage& Storage() { return *storage_; }

  TNode* ControllerNode() const { return tree_.Root(); }
  TNode* ProcNode() const;
  TNode* PortIPNode() const;
  TController* Controller() const;
  TProc* Proc() const;
  TPortIP* PortIP() const;

  // Output tables store their rows by storage index (true) or by name (false); set per CPU type
  // by the file reader and writer.
  bool extendedFormat = false;
  // What the program keeps beside its documents (device library, template buffer); set by the
  // program or the test that made the document, none for a bare model.
  TAppContext* appContext = nullptr;
  // Counts read from the processor section: root children (processor + boards) and processor
  // children (IP port + ports). They drive the image reader.
  int boardCount = 1;
  int portCount = 1;
  // The file the configuration was last opened from or saved to ("Создать" keeps it). Images
  // built for the controller name it in their head, before the controller's own file name.
  std::string currentFile;

  // "Создать": the three fixed nodes stay, everything else goes, every item gets its defaults.
  void NewConfiguration();
  // Writes every section into Config() from the data start; returns the end of the records.
  std::int32_t WriteRecords();
  // Rebuilds the tree from the records in Config() (after NewConfiguration), long or short.
  void ReadRecords(bool shortRecords);
  // Notes of the last ReadRecords: what was kept unchanged or changed, one per item and reason.
  const std::vector<TLoadNote>& LoadNotes() const { return notes_; }
  // Collects a note while ReadRecords runs (said once at its end); outside a read (a device
  // pasted from the template buffer, say) the reason is said at once.
  void Note(const TItem* item, const std::string& what, bool kept = true);
  // The one message of a read: a head line, then "where: what" per note; empty without notes.
  static std::string NotesText(const std::vector<TLoadNote>& notes);

  // The tree as indented text with every setting (stable, diff-friendly).
  std::string Dump() const;
  // Tells every item that the tree changed shape (counts, status tables) and rebuilds storage.
  void AfterEdit();

 private:
  void MakeFixedNodes();
  std::string PathOf(const TNode* n) const;
  void KeepUncounted(TNode* parent, std::int32_t at, const std::string& reason);
  // Notes of the read in progress, with the node each is about (its path is taken at the end,
  // when the items have read their numbers).
  struct TPending {
    const TNode* node;
    TLoadNote note;
  };
  std::vector<TPending> pending_;
  std::vector<TLoadNote> notes_;
  bool reading_ = false;
  std::unique_ptr<TMessages> ownMessages_;
  TMessages* messages_;
  const TItemFactory* factory_;
  TTree tree_;
  TConfig config_;
  std::unique_ptr<TStorage> storage_;
};

}  // namespace t32
