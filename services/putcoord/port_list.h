// The keyed list of the radiation service: the sensor lists of a position
// record and Telvar's connection list.
#pragma once

#include <cstdint>

struct PORTITEM {
  int32_t port = 0;        // channel number in sensor lists; 0 in the connection list
  double value = 0;        // sensor value; 0 in the connection list
  int32_t key = 0;         // the element's key
  void* record = nullptr;  // attached record, not owned by the list
};

struct PORTNODE {
  PORTITEM item;
  PORTNODE* next;
};

// A singly linked list of copies of the items added, with head, tail and
// count. No lock: each list is used by one thread at a time. Copies are deep
// (the attached records are shared, never owned).
class PORTLIST {
 public:
  PORTLIST() = default;
  PORTLIST(const PORTLIST& other);
  PORTLIST& operator=(const PORTLIST& other);
  PORTLIST(PORTLIST&& other) noexcept;
  PORTLIST& operator=(PORTLIST&& other) noexcept;
  ~PORTLIST() { Clear(); }

  // Appends a copy of item at the tail.
  PORTLIST& Add(PORTITEM item);
  // The first item from the head with this key; an all-zero item when none.
  PORTITEM Find(int32_t key) const;
  // The item at 0-based position; an all-zero item past the end.
  PORTITEM GetAt(int32_t position) const;
  int32_t GetCount() const { return count_; }
  // Deletes every node; the list is then empty and may be filled again.
  void Clear();
  // Orders the nodes by port, ascending, by relinking; equal ports keep
  // their order.
  void Sort();
  void SortByPort() { Sort(); }
  // "\tPort = %d; Value = %f\n" per item on the console.
  void Print() const;

  const PORTNODE* Head() const { return head_; }

 private:
  PORTNODE* head_ = nullptr;
  PORTNODE* tail_ = nullptr;
  int32_t count_ = 0;
};
