// Report setup on the server, reception of information reports, and the GOOSE control
// blocks of the MMS client.
#include "iec61850/reports.h"

#include <algorithm>
#include <cstring>

#include "iec61850/mmsclient.h"

namespace t32 {

namespace {

// Write result code that counts as success; ReportTick and the write bookkeeping treat any other
// code as a refusal, except -1, which marks a write still awaiting its answer.
constexpr int kWriteSuccess = 255;

// Steps of the report setup kept in reportStep_ and advanced by ReportTick. Value 10 is not used,
// and unknown values fall to the default case, which does nothing.
enum ReportSteps {
  kStepCheckSets = 0, kStepDefining = 1, kStepReadBlocks = 2, kStepStopped = 3, kStepReading = 4, kStepRead = 5,
  kStepRestart = 6, kStepSetup = 7, kStepEnable = 8, kStepConfirm = 9, kStepDone = 11, kStepRetry = 12
};

// Compares ASCII letters without regard to case, byte by byte. Strings of different length never
// match.
bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Reads bit i of a bit string, counting from the most significant bit of the first octet. For
// example, i = 9 tests octet 1 with mask 0x40. An index outside bitCount or outside the stored
// octets reads as false.
bool Bit(const TMMSDataContainer& c, int i) {
  if (i < 0 || i >= c.bitCount || static_cast<std::size_t>(i / 8) >= c.octets.size()) return false;
  return (static_cast<std::uint8_t>(c.octets[static_cast<std::size_t>(i / 8)]) & (0x80 >> (i % 8))) != 0;
}

}  // namespace

bool IsReservedDataSet(std::string_view name) {
  // Only the part after the last slash is compared, so "LD1/DSetTR" matches but "LD1/LLN0$DSetTR"
  // does not.
  std::size_t slash = name.rfind('/');
  if (slash != std::string_view::npos) name = name.substr(slash + 1);
  return name == "DSetTU" || name == "DSetTR";
}

TGCBObject* TGCBList::FindByName(std::string_view name) const {
  // The first case-insensitive match wins. Returns null when no block has the name.
  for (const auto& g : Items)
    if (EqualNoCase(g->Name, name)) return g.get();
  return nullptr;
}

// ---- helpers of the client ----

namespace {
// Children are looked up by their index in the name dictionary. Returns null when the block is
// null or the name is not in the dictionary, so calls can be chained on a missing parent.
TMMSvar* Child(TMMSvar* block, const TStrDictionary& dict, std::string_view name) {
  if (!block) return nullptr;
  std::int64_t idx = dict.Find(name);
  return idx >= 0 ? block->FindChild(static_cast<std::uint32_t>(idx)) : nullptr;
}
std::string ChildText(TMMSvar* block, const TStrDictionary& dict, std::string_view name) {
  TMMSvar* c = Child(block, dict, name);
  // Returns an empty string both for a missing child and for a child without a value, so callers
  // cannot tell the two apart.
  return c && c->Value ? ValueText(*c->Value) : std::string();
}
bool ChildBool(TMMSvar* block, const TStrDictionary& dict, std::string_view name, bool& out) {
  TMMSvar* c = Child(block, dict, name);
  if (!c || !c->Value || c->Value->kind != kMmsBoolean) return false;
  // The flag is true when either the decoded integer or the raw value is nonzero. Returns false
  // and leaves out unchanged if the child is missing or not a boolean.
  out = c->Value->integer != 0 || c->Value->RawInt() != 0;
  return true;
}
bool ChildInt(TMMSvar* block, const TStrDictionary& dict, std::string_view name, std::int64_t& out) {
  TMMSvar* c = Child(block, dict, name);
  // Accepts signed and unsigned integers alike. On failure, out keeps whatever value it had
  // before.
  if (!c || !c->Value || (c->Value->kind != kMmsInteger && c->Value->kind != kMmsUnsigned)) return false;
  out = c->Value->integer;
  return true;
}
}  // namespace

std::vector<TMMSvar*> TMMSobject::ControlBlocks(const char* fc) {
  std::vector<TMMSvar*> out;
  CollectControlBlocks(fc, out);
  return out;
}

TDataSet* TMMSobject::ResolveDataSet(std::string_view ref) {
  if (ref.empty()) return nullptr;
  // An exact match is tried first. The shortened name is tried only when the exact lookup fails.
  if (TDataSet* d = FindDataSet(ref)) return d;
  // A block names its data set "LD/LLN0$DS"; a configured report may give only "LLN0$DS".
  std::size_t slash = ref.find('/');
  if (slash != std::string_view::npos) return FindDataSet(ref.substr(slash + 1));
  return nullptr;
}

void TMMSobject::SetReportStep(int s) {
  // Setting the same step again does nothing: it neither restarts the retry timer kept in
  // reportStepAt_ nor notifies Events.
  if (s == reportStep_) return;
  reportStep_ = s;
  reportStepAt_ = Now();
  if (Events) Events->ReportStepChanged(s);
}

bool TMMSobject::IsOutstanding(std::uint32_t id) const {
  // A request id counts as outstanding while a request with that invoke id is still in
  // outstanding_.
  for (const auto& r : outstanding_)
    if (r->InvokeId == id) return true;
  return false;
}

bool TMMSobject::AnyOutstanding(int service) const {
  for (const auto& r : outstanding_)
    if (r->Service == service) return true;
  return false;
}

// Clears every pointer that reports and GOOSE blocks hold into the variable model, so none can
// point at freed nodes once the model is replaced. Reports are marked inactive because their block
// is gone.
void TMMSobject::DropModelRefs() {
  for (auto& r : reports_.Items) {
    r->Block = nullptr;
    r->Origin = nullptr;
    r->DataSet = nullptr;
    r->Active = false;
  }
  reports_.AllActive = false;
  for (auto& g : gcbs_.Items) {
    g->Block = nullptr;
    g->DataSet = nullptr;
  }
  writeResults_.clear();
  refusedBlocks_.clear();
}

// A narrower form of DropModelRefs: it drops only references to nodes inside the given subtree and
// leaves the rest of the setup in place.
void TMMSobject::ForgetReportNodes(const TMMSvar* subtree) {
  for (auto& r : reports_.Items) {
    if (r->Origin && r->Origin->IsUnder(subtree)) r->Origin = nullptr;
    if (r->Block && r->Block->IsUnder(subtree)) {
      r->Block = nullptr;
      r->Active = false;
    }
  }
  for (auto& g : gcbs_.Items)
    if (g->Block && g->Block->IsUnder(subtree)) g->Block = nullptr;
  writeResults_.erase(std::remove_if(writeResults_.begin(), writeResults_.end(),
                                     [&](const auto& w) { return w.first->IsUnder(subtree); }),
                      writeResults_.end());
  refusedBlocks_.erase(std::remove_if(refusedBlocks_.begin(), refusedBlocks_.end(),
                                      [&](const TMMSvar* b) { return b->IsUnder(subtree); }),
                       refusedBlocks_.end());
}

// Clearing rcbs_ and the read lists makes the next ReportTick and GooseTick collect and read the
// control blocks again from the start.
void TMMSobject::ResetReports() {
  for (auto& r : reports_.Items) {
    r->Block = nullptr;
    r->Active = false;
    r->SetupSent = false;
  }
  reports_.AllActive = false;
  rcbs_.clear();
  blockReads_.clear();
  gooseReads_.clear();
  writeResults_.clear();
  refusedDefines_.clear();
  refusedBlocks_.clear();
  gooseStep_ = 0;
  reportStep_ = -1;  // reported even when it was 0 already
  SetReportStep(kStepCheckSets);
}

void TMMSobject::NoteWriteResult(TMMSvar* v, int code) {
  // Records the answer for a write target registered in writeResults_. A variable that is not
  // listed there is ignored.
  for (auto& w : writeResults_)
    if (w.first == v) {
      w.second = code;
      return;
    }
}

void TMMSobject::NoteRefused(const TConfirmedServiceRequest& req) {
  // Remembers a refused request of this service code by domain and name. DefineNextDataSet checks
  // that list and skips those data sets for the rest of the association.
  if (req.Service == 11 && req.DataSet) refusedDefines_.push_back(req.DataSet->Domain + "/" + req.DataSet->Name);
}

void TMMSobject::EnableReports(const std::vector<TMMSReportParam*>& which, bool on) {
  // An empty list applies the change to every report. Disabling a report also drops its active
  // flag.
  for (auto& r : reports_.Items)
    if (which.empty() || std::find(which.begin(), which.end(), r.get()) != which.end()) {
      r->Enabled = on;
      if (!on) r->Active = false;
    }
  reports_.AllActive = false;
  // A setup that is not waiting for an answer starts over for the newly enabled reports.
  if (on && (reportStep_ == kStepCheckSets || reportStep_ == kStepReadBlocks || reportStep_ == kStepDone ||
             reportStep_ == kStepStopped || reportStep_ == kStepRetry))
    SetReportStep(kStepCheckSets);
}

bool TMMSobject::RestartReports() {
  // Refused while not associated or while another write is pending. In that case neither the
  // reports nor the step change.
  if (mmsState_ != kMmsAssociated || writeOutstanding_) return false;
  BeginWrite();
  for (auto& r : reports_.Items) {
    if (!r->Enabled) continue;
    r->Active = false;
    // Reports without a block, or blocks without RptEna, add nothing to the write. The step still
    // moves to kStepRestart when the list ends up empty.
    if (TMMSvar* ena = Child(r->Block, dict_, "RptEna")) AddWriteBoolean(ena, false);
  }
  reports_.AllActive = false;
  // If the send fails, the function returns false and the step stays where it was, although the
  // reports are already marked inactive.
  if (!writeList_.empty() && !SendWrite()) return false;
  SetReportStep(kStepRestart);
  return true;
}

void TMMSobject::BuildReportList() {
  reports_.Clear();
  // The block list is collected once and reused. ReadBlocks and Restart also fill it only when it
  // is empty.
  if (rcbs_.empty()) {
    CollectControlBlocks("RP", rcbs_);
    CollectControlBlocks("BR", rcbs_);
  }
  for (TMMSvar* b : rcbs_) {
    std::string id = ChildText(b, dict_, "RptID");
    // A block without RptID reports under its own reference.
    if (id.empty() && b->Children.empty()) continue;
    if (id.empty()) id = Reference(b);
    TMMSReportParam* r = reports_.Add();
    r->Client = this;
    r->Origin = b;
    // RptID and DatSet are cut to 64 characters.
    r->RptID = id.substr(0, 64);
    r->DatSet = ChildText(b, dict_, "DatSet").substr(0, 64);
    r->Buffered = b->FunctionalConstraint() == "BR";
    std::int64_t v;
    if (ChildInt(b, dict_, "IntgPd", v)) r->IntgPd = static_cast<std::int32_t>(v);
    if (ChildInt(b, dict_, "BufTm", v)) r->BufTm = static_cast<std::int32_t>(v);
    // When a block has both BufTm and BufTim, the BufTim value is kept because it is read last.
    if (ChildInt(b, dict_, "BufTim", v)) r->BufTm = static_cast<std::int32_t>(v);
  }
}

// ---- report setup ----

bool TMMSobject::DefineNextDataSet() {
  // Only one request of this service code is allowed at a time. The function returns true only
  // when a define was actually sent.
  if (AnyOutstanding(11)) return false;
  for (auto& r : reports_.Items) {
    if (!r->Enabled) continue;
    TDataSet* ds = ResolveDataSet(r->DatSet);
    if (!ds || ds->Present || IsReservedDataSet(ds->Name)) continue;
    // Data sets that need not exist on the server are simply taken as present.
    if (!ds->MustExist) {
      ds->Present = true;
      continue;
    }
    std::string key = ds->Domain + "/" + ds->Name;
    if (std::find(refusedDefines_.begin(), refusedDefines_.end(), key) != refusedDefines_.end()) continue;
    if (DefineDataSet(ds)) return true;
    refusedDefines_.push_back(key);  // nothing to define it with: not asked again on this association
  }
  return false;
}

void TMMSobject::ReportTick() {
  // Advances the setup by one step per call. Every step either returns at once while an answer is
  // outstanding, or starts a single request. The usual path is CheckSets, Defining, ReadBlocks,
  // Reading, Read, Setup, Enable, Confirm and then Done or Retry. Retry returns to ReadBlocks once
  // kReportRetryDelay seconds have passed since the step last changed.
  switch (reportStep_) {
    case kStepCheckSets:
    case kStepDefining: {
      // Data sets an enabled report needs and this client defines itself. The reserved ones
      // and those the server refused do not hold the setup back.
      bool missing = false;
      for (auto& r : reports_.Items) {
        if (!r->Enabled) continue;
        TDataSet* ds = ResolveDataSet(r->DatSet);
        if (!ds) continue;
        if (!ds->MustExist) {
          ds->Present = true;
          continue;
        }
        std::string key = ds->Domain + "/" + ds->Name;
        if (!ds->Present && !IsReservedDataSet(ds->Name) &&
            std::find(refusedDefines_.begin(), refusedDefines_.end(), key) == refusedDefines_.end())
          missing = true;
      }
      if (!missing) {
        SetReportStep(kStepReadBlocks);
        break;
      }
      SetReportStep(kStepDefining);
      // The define is sent here; a later tick rechecks the data sets. Defining loops until no
      // needed data set is still missing, not refused and not reserved.
      DefineNextDataSet();
      break;
    }
    case kStepReadBlocks: {
      if (rcbs_.empty()) {
        CollectControlBlocks("RP", rcbs_);
        CollectControlBlocks("BR", rcbs_);
      }
      // With no reports or no blocks, the setup stops. EnableReports restarts it from
      // kStepStopped.
      if (reports_.Items.empty() || rcbs_.empty()) {
        SetReportStep(kStepStopped);
        break;
      }
      blockReads_.clear();
      SetReportStep(kStepReading);
    }
      [[fallthrough]];
    case kStepReading:
      // One block at a time: a server takes only a few requests outstanding.
      if (!blockReads_.empty() && IsOutstanding(blockReads_.back())) break;
      if (blockReads_.size() < rcbs_.size()) {
        // If the read cannot be sent, nothing is recorded and the same block is tried on the next
        // tick.
        if (ReadVariables({rcbs_[blockReads_.size()]})) blockReads_.push_back(invokeId_);
        break;
      }
      SetReportStep(kStepRead);
      break;
    case kStepRead:
      // Clears per-round flags so that SetupNextReport considers every report, and ChooseBlock
      // every block, again.
      for (auto& r : reports_.Items) r->SetupSent = false;
      for (TMMSvar* b : rcbs_) b->Claimed = false;
      writeResults_.clear();
      SetReportStep(kStepSetup);
      break;
    case kStepRestart: {
      // Wait until the unbuffered blocks a client has enabled are reserved; a block without
      // RptEna, or one that never gets there, holds the wait no longer than the retry delay.
      bool wait = false;
      if (rcbs_.empty()) {
        CollectControlBlocks("RP", rcbs_);
        CollectControlBlocks("BR", rcbs_);
      }
      for (TMMSvar* b : rcbs_) {
        if (b->FunctionalConstraint() != "RP") continue;
        bool ena = false, resv = false;
        if (!ChildBool(b, dict_, "RptEna", ena)) {
          // A block that has RptEna but no boolean value there keeps the wait going. A block that
          // has no RptEna at all is skipped.
          if (!Child(b, dict_, "RptEna")) wait = true;
          continue;
        }
        if (ena && (!ChildBool(b, dict_, "Resv", resv) || !resv)) wait = true;
      }
      // The wait is bounded by kReportRetryDelay, counted from when the step entered kStepRestart.
      if (wait && WholeSeconds(reportStepAt_, Now()) < kReportRetryDelay) break;
      for (auto& r : reports_.Items) r->SetupSent = false;
      for (TMMSvar* b : rcbs_) b->Claimed = false;
      writeResults_.clear();
      SetReportStep(kStepSetup);
      break;
    }
    case kStepSetup:
      if (writeOutstanding_) break;
      // SetupNextReport sends the writes for one report per call. Once no report is left to set
      // up, the enabling step follows.
      if (!SetupNextReport()) SetReportStep(kStepEnable);
      break;
    case kStepEnable: {
      if (writeOutstanding_) break;
      // A block that refused a report's settings (another client holds it, or it is enabled)
      // is not enabled for it and not chosen again on this association.
      for (auto& r : reports_.Items) {
        if (!r->SetupSent || !r->Block || r->Active) continue;
        for (const auto& w : writeResults_)
          if (w.second != kWriteSuccess && w.second != -1 && w.first->IsUnder(r->Block)) {
            refusedBlocks_.push_back(r->Block);
            r->Block = nullptr;
            break;
          }
      }
      writeResults_.clear();
      BeginWrite();
      for (auto& r : reports_.Items) {
        // Reports with all trigger options cleared are never enabled.
        if (!r->Enabled || r->Active || r->TrgOps == 0 || !r->Block) continue;
        if (TMMSvar* ena = Child(r->Block, dict_, "RptEna")) {
          // Each RptEna write is registered with -1 first, so NoteWriteResult can fill in its
          // answer and kStepConfirm can find it.
          writeResults_.emplace_back(ena, -1);
          AddWriteBoolean(ena, true);
        }
      }
      if (!writeList_.empty() && !SendWrite()) {
        writeResults_.clear();
        break;
      }
      SetReportStep(kStepConfirm);
      break;
    }
    case kStepConfirm: {
      if (writeOutstanding_) break;
      bool waiting = false, all = true;
      std::vector<TMMSvar*> gi;
      for (auto& r : reports_.Items) {
        if (!r->Enabled || r->TrgOps == 0 || r->Active) continue;
        // The last-report time is cleared for every report still waiting to become active.
        r->LastReport = TTime{};
        TMMSvar* ena = Child(r->Block, dict_, "RptEna");
        int result = 0;
        bool found = false;
        for (auto& w : writeResults_)
          if (w.first == ena) result = w.second, found = true;
        if (!r->Block || !ena || !found) {
          all = false;
          continue;
        }
        // Any unanswered enable holds the whole step. Nothing below runs until every answer is in.
        if (result == -1) {
          waiting = true;
          continue;
        }
        if (result == kWriteSuccess) {
          r->Active = true;
          if (TMMSvar* g = Child(r->Block, dict_, "GI")) gi.push_back(g);
        } else {
          all = false;
        }
      }
      if (waiting) break;
      // A general interrogation is requested on the blocks that just became active. Whether this
      // write is sent is not checked.
      if (!gi.empty()) {
        BeginWrite();
        for (TMMSvar* g : gi) AddWriteBoolean(g, true);
        SendWrite();
      }
      for (auto& r : reports_.Items)
        if (r->Enabled && r->TrgOps != 0 && !r->Active) all = false;
      reports_.AllActive = all;
      SetReportStep(all ? kStepDone : kStepRetry);
      break;
    }
    case kStepRetry:
      if (WholeSeconds(reportStepAt_, Now()) >= kReportRetryDelay) SetReportStep(kStepReadBlocks);
      break;
    default:
      break;
  }
}

TMMSvar* TMMSobject::ChooseBlock(TMMSReportParam& r, TDataSet* ds) {
  // Only blocks of the report's kind are considered: buffered reports use "BR" blocks, and the
  // others use "RP" blocks.
  const char* kind = r.Buffered ? "BR" : "RP";
  // A block that already carries the report's data set is taken first.
  auto refused = [&](TMMSvar* b) {
    return std::find(refusedBlocks_.begin(), refusedBlocks_.end(), b) != refusedBlocks_.end();
  };
  // The block the report was built from, or is named after (its reference is the RptID),
  // comes before all.
  for (TMMSvar* b : rcbs_) {
    // In each pass, a block that is claimed in this round or refused on this association is passed
    // over.
    if (b->Claimed || b->FunctionalConstraint() != kind || refused(b)) continue;
    if (b == r.Origin || Reference(b) == r.RptID) return b;
  }
  for (TMMSvar* b : rcbs_) {
    if (b->Claimed || b->FunctionalConstraint() != kind || refused(b)) continue;
    std::string set = ChildText(b, dict_, "DatSet");
    if (!set.empty() && ResolveDataSet(set) == ds) return b;
  }
  for (TMMSvar* b : rcbs_) {
    if (b->Claimed || b->FunctionalConstraint() != kind || refused(b)) continue;
    bool ena = false;
    // If RptEna cannot be read, ena stays false, so such a block counts as free.
    ChildBool(b, dict_, "RptEna", ena);
    if (!ena) return b;
  }
  return nullptr;
}

bool TMMSobject::SetupNextReport() {
  for (auto& rp : reports_.Items) {
    TMMSReportParam& r = *rp;
    // SetupSent is set before the data set and block are looked up. A report that finds neither is
    // therefore not tried again until the flags are reset.
    if (r.SetupSent || !r.Enabled || r.Active || r.TrgOps == 0) continue;
    r.SetupSent = true;
    TDataSet* ds = ResolveDataSet(r.DatSet);
    if (!ds) continue;
    TMMSvar* b = ChooseBlock(r, ds);
    if (!b) continue;
    b->Claimed = true;
    r.Block = b;
    r.Client = this;
    BeginWrite();
    auto put = [&](const char* name, auto&& add) {
      if (TMMSvar* v = Child(b, dict_, name)) add(v);
    };
    auto putNumber = [&](const char* name, std::int64_t x) {
      put(name, [&](TMMSvar* v) {
        // A negative value sent to an unsigned field is clamped to 0. For example, IntgPd = -5 is
        // written as 0.
        if (v->Type == kMmsInteger) AddWriteInteger(v, x);
        else AddWriteUnsigned(v, static_cast<std::uint64_t>(x < 0 ? 0 : x));
      });
    };
    if (!r.Buffered) put("Resv", [&](TMMSvar* v) { AddWriteBoolean(v, true); });
    put("RptID", [&](TMMSvar* v) { AddWriteVisibleString(v, r.RptID); });
    // Data sets this client defines are association-specific: their bare name is the reference.
    std::string set = ds->MustExist || ds->Domain.empty() ? ds->Name : ds->Domain + "/" + ds->Name;
    put("DatSet", [&](TMMSvar* v) { AddWriteVisibleString(v, set); });
    // Sequence number and report time stamp; buffered reports add buffer overflow and EntryID.
    std::uint16_t opt = 0xC000 | (r.Buffered ? 0x0300 : 0);
    // Reports of another enabled report with the same RptID are told apart by their data set:
    // the server is asked to name it in every report.
    if (SharedRptId(r)) opt |= 0x0800;
    // For example, a buffered report with a shared RptID gives opt = 0xCB00, so optBits = {0xCB,
    // 0x00}. That sets bits 0, 1, 4, 6 and 7, the same positions OnInformationReport reads for
    // sequence number, data set name, overflow and EntryID.
    std::uint8_t optBits[2] = {static_cast<std::uint8_t>(opt >> 8), static_cast<std::uint8_t>(opt & 0xC0)};
    put("OptFlds", [&](TMMSvar* v) { AddWriteBitString(v, 10, optBits); });
    if (r.Buffered) {
      put("EntryID", [&](TMMSvar* v) {
        std::array<std::uint8_t, 8> id = r.EntryID;
        bool zero = std::all_of(id.begin(), id.end(), [](std::uint8_t x) { return x == 0; });
        // A report without a stored EntryID, all eight octets zero, writes back the block's
        // current 8-octet value instead.
        if (zero && v->Value && v->Value->octets.size() == 8) std::memcpy(id.data(), v->Value->octets.data(), 8);
        AddWriteOctetString(v, id.data(), id.size());
      });
      putNumber("ResvTms", 1);
    }
    // Only the upper six bits of TrgOps are kept and written as a 6-bit string.
    std::uint8_t trg = static_cast<std::uint8_t>(r.TrgOps & 0xFC);
    put("TrgOps", [&](TMMSvar* v) { AddWriteBitString(v, 6, &trg); });
    putNumber("IntgPd", r.IntgPd);
    putNumber("BufTm", r.BufTm);
    // The buffer time is written under both names, because a block carries only the names it has.
    putNumber("BufTim", r.BufTm);
    // A block that has none of these children produces no writes, and the loop moves on to the
    // next report.
    if (writeList_.empty()) continue;
    // Every written variable is registered with -1, so kStepEnable can detect a refusal of any
    // single setting.
    for (const auto& w : writeList_) writeResults_.emplace_back(w.first, -1);
    SendWrite();
    return true;
  }
  return false;
}

// ---- reception ----

void TMMSobject::OnUnconfirmed(const std::uint8_t* d, std::size_t n) {
  // Only context tag 0 is handled, and it goes to the information report decoder. Other context
  // tags are ignored without counting an error.
  TBerReader r(d, n);
  TBerHeader h;
  const std::uint8_t* c;
  if (!r.Next(h, c) || h.tagClass != kContext) {
    stats_.Add(TStatHolder::kStructureErrors);
    return;
  }
  if (h.tag == 0) OnInformationReport(c, h.length);
}

void TMMSobject::OnInformationReport(const std::uint8_t* d, std::size_t n) {
  stats_.Add(TStatHolder::kReports);
  // InformationReport ::= { VariableAccessSpecification, [0] SEQUENCE OF AccessResult }
  TBerReader r(d, n);
  TBerHeader access, list;
  const std::uint8_t *sc, *lc;
  // fifo_ holds the decoded values flat. Each entry's span counts the entries it covers, so next()
  // steps over a whole nested structure at once.
  fifo_.clear();
  if (!r.Next(access, sc) || !r.Next(list, lc) || list.tagClass != kContext || list.tag != 0 ||
      !DecodeMmsData(lc, list.length, fifo_, TimeShiftHours)) {
    stats_.Add(TStatHolder::kStructureErrors);
    return;
  }
  std::size_t pos = 0;
  auto next = [&]() -> const TMMSDataContainer* {
    if (pos >= fifo_.size()) return nullptr;
    const TMMSDataContainer* v = &fifo_[pos];
    pos += v->span;
    return v;
  };
  auto fail = [&] { stats_.Add(TStatHolder::kStructureErrors); };
  const TMMSDataContainer* idv = next();
  if (!idv) return fail();
  std::string id = ValueText(*idv);
  std::vector<TMMSReportParam*> candidates;
  for (auto& r : reports_.Items)
    if (r->RptID == id) candidates.push_back(r.get());
  if (candidates.empty()) return fail();
  const TMMSDataContainer* opt = next();
  if (!opt || opt->kind != kMmsBitString) return fail();
  TMMSDataContainer options = *opt;
  std::int64_t sqNum = -1;
  const TMMSDataContainer *ovfl = nullptr, *entry = nullptr;
  std::string setName;
  // The optional fields follow in the order of their OptFlds bits. The fields that are not used
  // are still consumed, so that the inclusion bit string is read from the right position.
  if (Bit(options, 1)) {
    const TMMSDataContainer* v = next();
    if (!v) return fail();
    sqNum = v->integer;
  }
  if (Bit(options, 2) && !next()) return fail();  // report time stamp
  if (Bit(options, 4)) {
    const TMMSDataContainer* v = next();
    if (!v) return fail();
    setName = ValueText(*v);
  }
  if (Bit(options, 6) && !(ovfl = next())) return fail();
  if (Bit(options, 7) && !(entry = next())) return fail();
  if (Bit(options, 8) && !next()) return fail();  // configuration revision
  if (Bit(options, 9) && (!next() || !next())) return fail();  // sub-sequence number, more segments
  const TMMSDataContainer* incl = next();
  if (!incl || incl->kind != kMmsBitString) return fail();
  TMMSDataContainer inclusion = *incl;
  // A negative bitCount is treated as zero members when choosing among the candidate reports.
  TMMSReportParam* rp = RouteReport(candidates, setName, static_cast<std::size_t>(std::max<int>(0, inclusion.bitCount)));
  if (!rp) return fail();
  rp->LastReport = Now();
  rp->Seen = true;
  if (!rp->DataSet) rp->DataSet = ResolveDataSet(rp->DatSet);
  if (Bit(options, 1)) rp->SqNum = sqNum;
  // Buffer overflow and EntryID are stored only for buffered reports. EntryID is stored only when
  // it has exactly eight octets, and it is then sent back at the next setup.
  if (ovfl && rp->Buffered) rp->BufOvfl = ovfl->integer != 0 || ovfl->RawInt() != 0;
  if (entry && rp->Buffered && entry->octets.size() == 8) std::memcpy(rp->EntryID.data(), entry->octets.data(), 8);
  TDataSet* ds = rp->DataSet;
  // The inclusion bit string must have one bit per data set member. For example, 6 bits against a
  // 5-member set rejects the whole report.
  if (!ds || static_cast<std::size_t>(inclusion.bitCount) != ds->Members.size()) return fail();
  std::size_t included = 0;
  for (int i = 0; i < inclusion.bitCount; ++i)
    if (Bit(inclusion, i)) ++included;
  // One data reference per included member.
  if (Bit(options, 5))
    for (std::size_t i = 0; i < included; ++i)
      if (!next()) return fail();
  // Values follow in member order and only for members whose inclusion bit is set. Each value is
  // matched against its member, and Events is told only when MatchValue succeeds.
  for (int i = 0; i < inclusion.bitCount; ++i) {
    if (!Bit(inclusion, i)) continue;
    if (pos >= fifo_.size()) return fail();
    TMMSvar* m = ds->Members[static_cast<std::size_t>(i)];
    if (MatchValue(*m, fifo_, pos) && Events) Events->VariableUpdated(m);
    pos += fifo_[pos].span;
  }
  if (Events) Events->Trace("Report:" + rp->RptID);
}

bool TMMSobject::SharedRptId(const TMMSReportParam& r) const {
  for (const auto& o : reports_.Items)
    if (o.get() != &r && o->Enabled && o->RptID == r.RptID) return true;
  return false;
}

TMMSReportParam* TMMSobject::RouteReport(const std::vector<TMMSReportParam*>& candidates, const std::string& setName,
                                         std::size_t members) {
  // With a single candidate, the set name and member count are not checked here.
  if (candidates.size() == 1) return candidates[0];
  // Several reports share the RptID: the one whose block sends it. The data set the report
  // names decides; failing that, a report set up on a block, with as many members as the
  // report has inclusion bits. Reports that stay apart with different data sets are not
  // guessed between: a wrong guess would put one node's values on another's signals.
  std::vector<TMMSReportParam*> left = candidates;
  // A filter that would remove every remaining candidate is skipped, so each filter can only
  // narrow the choice.
  auto keep = [&](auto pred) {
    std::vector<TMMSReportParam*> k;
    for (TMMSReportParam* r : left)
      if (pred(r)) k.push_back(r);
    if (!k.empty()) left.swap(k);
  };
  if (!setName.empty()) {
    TDataSet* named = ResolveDataSet(setName);
    std::vector<TMMSReportParam*> k;
    for (TMMSReportParam* r : left)
      if ((named && ResolveDataSet(r->DatSet) == named) || r->DatSet == setName) k.push_back(r);
    // When the report names a data set that no candidate uses, it is rejected rather than sent to
    // a report with the same RptID.
    if (k.empty()) return nullptr;
    left.swap(k);
  }
  keep([](TMMSReportParam* r) { return r->Active && r->Block; });
  keep([&](TMMSReportParam* r) {
    TDataSet* ds = r->DataSet ? r->DataSet : ResolveDataSet(r->DatSet);
    return ds && ds->Members.size() == members;
  });
  // For example, two active reports with RptID "R1" and different 5-member sets, receiving a
  // report without a set name, both pass every filter. This check then returns null.
  TDataSet* first = ResolveDataSet(left[0]->DatSet);
  for (TMMSReportParam* r : left)
    if (ResolveDataSet(r->DatSet) != first) return nullptr;
  return left[0];
}

// ---- GOOSE control blocks ----

void TMMSobject::GooseTick() {
  // Runs in three phases kept in gooseStep_. Phase 0 collects the "GO" blocks. Phase 1 reads them
  // one at a time, tracking invoke ids as in the report reads, and then builds the list. Phase 2
  // does nothing until ResetReports sets the phase back to 0.
  if (gooseStep_ == 0) {
    if (gocbs_.empty()) CollectControlBlocks("GO", gocbs_);
    gooseReads_.clear();
    gooseStep_ = 1;
  }
  if (gooseStep_ == 1) {
    if (!gooseReads_.empty() && IsOutstanding(gooseReads_.back())) return;
    if (gooseReads_.size() < gocbs_.size()) {
      if (ReadVariables({gocbs_[gooseReads_.size()]})) gooseReads_.push_back(invokeId_);
      return;
    }
    BuildGooseList();
  }
}

void TMMSobject::BuildGooseList() {
  if (gocbs_.empty()) CollectControlBlocks("GO", gocbs_);
  for (TMMSvar* b : gocbs_) {
    std::string ref = Reference(b);
    TGCBObject* g = nullptr;
    for (auto& x : gcbs_.Items)
      if (x->Block == b || x->Reference == ref) g = x.get();
    if (!g) {
      g = gcbs_.Add();
      g->Name = dict_[b->Name];
      g->Reference = ref;
    }
    g->Block = b;
    std::string s = ChildText(b, dict_, "GoID");
    // A missing or empty GoID or DatSet keeps the value already stored. An entry that still has no
    // GoID takes the block's reference.
    if (!s.empty()) g->GoID = s;
    if (g->GoID.empty()) g->GoID = ref;
    s = ChildText(b, dict_, "DatSet");
    if (!s.empty()) g->DatSet = s;
    g->DataSet = ResolveDataSet(g->DatSet);
    std::int64_t v;
    ChildBool(b, dict_, "GoEna", g->GoEna);
    ChildBool(b, dict_, "NdsCom", g->NdsCom);
    ChildBool(b, dict_, "FixedOffs", g->FixedOffs);
    if (ChildInt(b, dict_, "ConfRev", v)) g->ConfRev = v;
    if (ChildInt(b, dict_, "MinTime", v)) g->MinTime = v;
    if (ChildInt(b, dict_, "MaxTime", v)) g->MaxTime = v;
    TMMSvar* dst = Child(b, dict_, "DstAddress");
    // DstAddress may be missing. Child then returns null and all the address fields below keep
    // their values. The MAC address is copied only when it has exactly six octets.
    if (TMMSvar* a = Child(dst, dict_, "Addr"); a && a->Value && a->Value->octets.size() == 6)
      std::memcpy(g->Mac.data(), a->Value->octets.data(), 6);
    if (ChildInt(dst, dict_, "PRIORITY", v)) g->Priority = static_cast<std::int32_t>(v);
    if (ChildInt(dst, dict_, "VID", v)) g->VID = static_cast<std::int32_t>(v);
    if (ChildInt(dst, dict_, "APPID", v)) g->APPID = static_cast<std::int32_t>(v);
  }
  // The list is built once per association. Values read from the blocks later do not update these
  // entries until the phase is reset.
  gooseStep_ = 2;
}

}  // namespace t32
