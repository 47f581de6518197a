/*
 * Keeps the tree's node ownership, sibling indexes and view notifications in step. Add, Delete and
 * Move each tell every observer before and after the change, giving the parent and row, unless a
 * reset is open; then only the outermost BeginReset/EndReset pair is announced. After each insert
 * or removal the parent's children are renumbered from the changed row onward. Nodes own their
 * children and items, and subtrees are destroyed bottom-up. Traversals are iterative pre-order
 * walks from the root.
 */
#include "model/tree.h"

#include <algorithm>

#include "model/item.h"

namespace t32 {

TNode::~TNode() = default;

// Only rows from `from` onward can have shifted; a negative start is clamped to 0.
void TNode::Renumber(int from) {
  for (int i = std::max(from, 0); i < ChildCount(); ++i) children_[static_cast<std::size_t>(i)]->index_ = i;
}

int TNode::Level() const {
  int l = 0;
  for (const TNode* p = parent_; p; p = p->parent_) ++l;
  return l;
}

// Child returns null out of range, so the first child has no previous sibling and the last has no
// next one.
TNode* TNode::NextSibling() const { return parent_ ? parent_->Child(Index() + 1) : nullptr; }
TNode* TNode::PrevSibling() const { return parent_ ? parent_->Child(Index() - 1) : nullptr; }

bool TNode::IsAncestorOf(const TNode* n) const {
  for (; n; n = n->parent_)
    if (n == this) return true;
  return false;
}

void TNode::SetCaption(const std::string& text) {
  // An unchanged caption returns early so observers get no NodeChanged for nothing.
  if (caption == text) return;
  caption = text;
  Changed();
}

void TNode::SetImages(int img) {
  if (image == img && selectedImage == img) return;
  image = selectedImage = img;
  Changed();
}

void TNode::Changed() {
  if (tree_) tree_->NotifyChanged(this);
}

TTree::~TTree() {
  if (root_) DestroySubtree(root_);
}

TNode* TTree::SetRoot(std::unique_ptr<TItem> item) {
  BeginReset();
  if (root_) DestroySubtree(root_);
  root_ = std::make_unique<TNode>();
  root_->tree_ = this;
  root_->item_ = std::move(item);
  TNode* n = root_.get();
  EndReset();
  // Create runs after EndReset, so any nodes it adds are announced to observers one by one unless
  // an outer reset is still open.
  n->item_->Create(n);
  return n;
}

TNode* TTree::Add(TNode* parent, std::unique_ptr<TItem> item, int index) {
  auto node = std::make_unique<TNode>();
  node->tree_ = this;
  node->parent_ = parent;
  node->item_ = std::move(item);
  TNode* n = node.get();
  // An index out of range appends: with 3 children, index -1 or 7 gives row 3.
  int row = (index < 0 || index > parent->ChildCount()) ? parent->ChildCount() : index;
  if (!resetDepth_)
    for (auto* o : observers_) o->BeforeInsert(parent, row);
  parent->children_.insert(parent->children_.begin() + row, std::move(node));
  parent->Renumber(row);
  if (!resetDepth_)
    for (auto* o : observers_) o->AfterInsert(parent, row);
  // The item's Create runs only once its node is linked into the parent and numbered.
  n->item_->Create(n);
  return n;
}

void TTree::DestroySubtree(std::unique_ptr<TNode>& node) {
  // Children go first so that an item's destructor still finds its own node intact.
  while (!node->children_.empty()) {
    DestroySubtree(node->children_.back());
    node->children_.pop_back();
  }
  node->item_.reset();
}

void TTree::Delete(TNode* node) {
  if (!node) return;
  TNode* parent = node->parent_;
  if (!parent) {
    BeginReset();
    DestroySubtree(root_);
    root_.reset();
    EndReset();
    return;
  }
  int row = node->Index();
  if (!resetDepth_)
    for (auto* o : observers_) o->BeforeRemove(parent, row);
  // The node is taken out of the children and the rest renumbered before its subtree is destroyed,
  // so item destructors never see a stale sibling order.
  std::unique_ptr<TNode> owned = std::move(parent->children_[row]);
  parent->children_.erase(parent->children_.begin() + row);
  parent->Renumber(row);
  DestroySubtree(owned);
  owned.reset();
  if (!resetDepth_)
    for (auto* o : observers_) o->AfterRemove(parent, row);
}

void TTree::Move(TNode* node, TNode* newParent, int index) {
  // IsAncestorOf counts the node itself, so a move onto itself or into its own subtree does
  // nothing.
  if (!node || !node->parent_ || !newParent || node->IsAncestorOf(newParent)) return;
  TNode* oldParent = node->parent_;
  int row = node->Index();
  if (!resetDepth_)
    for (auto* o : observers_) o->BeforeRemove(oldParent, row);
  std::unique_ptr<TNode> owned = std::move(oldParent->children_[row]);
  oldParent->children_.erase(oldParent->children_.begin() + row);
  oldParent->Renumber(row);
  if (!resetDepth_)
    for (auto* o : observers_) o->AfterRemove(oldParent, row);
  // The target row counts the new parent's children after removal: moving row 1 of 4 to index 3
  // finds 3 children left and appends.
  int to = (index < 0 || index > newParent->ChildCount()) ? newParent->ChildCount() : index;
  if (!resetDepth_)
    for (auto* o : observers_) o->BeforeInsert(newParent, to);
  owned->parent_ = newParent;
  newParent->children_.insert(newParent->children_.begin() + to, std::move(owned));
  newParent->Renumber(to);
  if (!resetDepth_)
    for (auto* o : observers_) o->AfterInsert(newParent, to);
}

void TTree::ForEach(const std::function<void(TNode*)>& fn) const {
  if (!root_) return;
  std::vector<TNode*> stack{root_.get()};
  while (!stack.empty()) {
    TNode* n = stack.back();
    stack.pop_back();
    fn(n);
    // Children are pushed last-first so they pop in order, giving pre-order without recursion.
    for (int i = n->ChildCount() - 1; i >= 0; --i) stack.push_back(n->Child(i));
  }
}

std::vector<TNode*> TTree::DisplayOrder() const {
  std::vector<TNode*> out;
  ForEach([&](TNode* n) { out.push_back(n); });
  return out;
}

int TTree::AbsoluteIndex(const TNode* node) const {
  int i = 0, found = -1;
  ForEach([&](TNode* n) {
    // The whole tree is walked even after a match; only the first match is kept.
    if (n == node && found < 0) found = i;
    ++i;
  });
  return found;
}

TNode* TTree::NodeAt(int absoluteIndex) const {
  // Each call builds the full display order, so a lookup costs a walk of the whole tree.
  auto order = DisplayOrder();
  return absoluteIndex >= 0 && absoluteIndex < static_cast<int>(order.size()) ? order[absoluteIndex] : nullptr;
}

int TTree::Count() const {
  int n = 0;
  ForEach([&](TNode*) { ++n; });
  return n;
}

void TTree::RemoveObserver(TTreeObserver* o) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), o), observers_.end());
}

void TTree::NotifyChanged(TNode* n) {
  if (resetDepth_) return;
  for (auto* o : observers_) o->NodeChanged(n);
}

void TTree::BeginReset() {
  // Only the outermost BeginReset notifies; nested calls just deepen the count.
  if (resetDepth_++ == 0)
    for (auto* o : observers_) o->BeforeReset();
}

void TTree::EndReset() {
  if (--resetDepth_ == 0)
    for (auto* o : observers_) o->AfterReset();
}

}  // namespace t32
