// A small singly linked list: the sender list, and per object its pictures
// and responsible persons. The list owns its nodes; the records behind
// Data::pointer belong to the list's user.
#pragma once

#include <cstdint>

struct Data {
  int32_t key;
  double value;
  uint64_t index;
  uint64_t sindex;
  void* pointer;
};

struct Element {
  Data data;
  Element* next;
};

class List {
 public:
  List() = default;
  ~List() { delAllList(); }
  List(const List&) = delete;
  List& operator=(const List&) = delete;

  void addToList(const Data& d);
  // Copies of the first entry with that index / sindex, or of the n-th node
  // (from 0); an all-zero Data when there is none.
  Data GetByIndex(uint64_t i) const;
  Data GetBySIndex(uint64_t s) const;
  Data GetByAbsoluteIndex(int32_t n) const;
  int32_t GetCount() const { return count_; }
  // The first node, to walk the list in order (each Get above walks it too).
  const Element* Head() const { return head_; }
  void delAllList();
  // Stable ascending sort by key; relinks the nodes.
  void Sort() { ll_bubblesort(); }
  void printList() const;

 private:
  void ll_bubblesort();
  Element* head_ = nullptr;
  Element* tail_ = nullptr;
  int32_t count_ = 0;
};
