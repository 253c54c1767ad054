#include "list.h"

#include <cstdio>

void List::addToList(const Data& d) {
  Element* e = new Element{d, nullptr};
  if (tail_) {
    tail_->next = e;
  } else {
    head_ = e;
  }
  tail_ = e;
  ++count_;
}

Data List::GetByIndex(uint64_t i) const {
  for (Element* e = head_; e; e = e->next) {
    if (e->data.index == i) return e->data;
  }
  return Data{};
}

Data List::GetBySIndex(uint64_t s) const {
  for (Element* e = head_; e; e = e->next) {
    if (e->data.sindex == s) return e->data;
  }
  return Data{};
}

Data List::GetByAbsoluteIndex(int32_t n) const {
  int32_t k = 0;
  for (Element* e = head_; e; e = e->next, ++k) {
    if (k == n) return e->data;
  }
  return Data{};
}

void List::delAllList() {
  Element* e = head_;
  while (e) {
    Element* next = e->next;
    delete e;
    e = next;
  }
  head_ = tail_ = nullptr;
  count_ = 0;
}

void List::printList() const {
  for (Element* e = head_; e; e = e->next) printf("\tPort = %d; Value = %f\n", e->data.key, e->data.value);
}

// Each pass bubbles the largest key of the unsorted front part to its end by
// exchanging neighbours (relinking, never copying); only a strictly smaller
// later key exchanges, so equal keys keep their order.
void List::ll_bubblesort() {
  if (!head_ || !head_->next) return;
  Element* sorted = nullptr;  // first node of the sorted tail part
  bool swapped = true;
  while (swapped) {
    swapped = false;
    Element** link = &head_;
    while ((*link)->next != sorted) {
      Element* a = *link;
      Element* b = a->next;
      if (b->data.key < a->data.key) {
        a->next = b->next;
        b->next = a;
        *link = b;
        swapped = true;
      }
      link = &(*link)->next;
    }
    sorted = *link;
  }
  tail_ = head_;
  while (tail_->next) tail_ = tail_->next;
}
