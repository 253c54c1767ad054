/*
 * Keeps items in a singly linked chain whose nodes are allocated in Add and deleted in Clear,
 * which the destructor and move assignment also run. Copying refills an empty list through Add, so
 * the order is kept. Head, tail and count change together, and attached records are not freed
 * here.
 */
#include "services/putcoord/port_list.h"

#include <cstdio>
#include <utility>

PORTLIST::PORTLIST(const PORTLIST& other) {
  for (const PORTNODE* node = other.head_; node; node = node->next) Add(node->item);
}

PORTLIST& PORTLIST::operator=(const PORTLIST& other) {
  if (this != &other) {
    // The copy is complete before this list changes, so a failed allocation leaves the old items
    // in place.
    PORTLIST copy(other);
    *this = std::move(copy);
  }
  return *this;
}

PORTLIST::PORTLIST(PORTLIST&& other) noexcept : head_(other.head_), tail_(other.tail_), count_(other.count_) {
  other.head_ = other.tail_ = nullptr;
  other.count_ = 0;
}

PORTLIST& PORTLIST::operator=(PORTLIST&& other) noexcept {
  if (this != &other) {
    // Clearing first means the swaps hand other an empty list instead of the old nodes.
    Clear();
    std::swap(head_, other.head_);
    std::swap(tail_, other.tail_);
    std::swap(count_, other.count_);
  }
  return *this;
}

PORTLIST& PORTLIST::Add(PORTITEM item) {
  PORTNODE* node = new PORTNODE{item, nullptr};
  if (tail_) {
    tail_->next = node;
  } else {
    head_ = node;
  }
  tail_ = node;
  ++count_;
  return *this;
}

PORTITEM PORTLIST::Find(int32_t key) const {
  for (const PORTNODE* node = head_; node; node = node->next) {
    if (node->item.key == key) return node->item;
  }
  return PORTITEM();
}

PORTITEM PORTLIST::GetAt(int32_t position) const {
  if (position < 0) return PORTITEM();
  const PORTNODE* node = head_;
  for (int32_t i = 0; node && i < position; ++i) node = node->next;
  return node ? node->item : PORTITEM();
}

void PORTLIST::Clear() {
  while (head_) {
    PORTNODE* next = head_->next;
    delete head_;
    head_ = next;
  }
  tail_ = nullptr;
  count_ = 0;
}

void PORTLIST::Sort() {
  bool exchanged = true;
  while (exchanged) {
    exchanged = false;
    // link points at the pointer that holds the current node.
    for (PORTNODE** link = &head_; *link && (*link)->next; link = &(*link)->next) {
      PORTNODE* first = *link;
      PORTNODE* second = first->next;
      // Strictly less: equal ports are not exchanged, which keeps their order and lets the loop
      // end. Ports 3, 1, 2 become 1, 2, 3 in one pass; a second finds nothing to exchange.
      if (second->item.port < first->item.port) {
        first->next = second->next;
        second->next = first;
        *link = second;
        exchanged = true;
      }
    }
  }
  // Relinking can leave tail_ on an inner node, where the next Add would cut off the nodes behind
  // it.
  tail_ = head_;
  while (tail_ && tail_->next) tail_ = tail_->next;
}

void PORTLIST::Print() const {
  for (const PORTNODE* node = head_; node; node = node->next) {
    std::printf("\tPort = %d; Value = %f\n", node->item.port, node->item.value);
  }
}
