// The spool files in work: which reader thread owns which file of data/.
//
// A reader takes a file (Take) before it reads, sends or deletes it and
// releases it (RemoveFromFiles / Release) on every way out of its handling;
// at most one reader owns a name at a time, and a released file that is still
// in the folder is taken again by whichever reader next reaches it.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>

class SpoolFileSet {
 public:
  // The take of AddFile: true when the calling thread now owns name (a file
  // in folder). False when another thread is taking a file at this moment
  // (the take lock is only tried, never waited for), when folder/name is gone,
  // or when another reader owns it. The take lock is released on every path.
  bool Take(const std::string& folder, const char* name);
  // Take for the writer of a file that wants it back: waits for the take
  // lock instead of trying it. False when folder/name is gone or a reader
  // owns it.
  bool Claim(const std::string& folder, const char* name);
  // Idempotent: a null name or one not in the set changes nothing.
  void Release(const char* name);
  bool Contains(const std::string& name);
  size_t Size();

 private:
  std::mutex fmtx_;   // the take lock: serialises takes, only ever tried
  std::mutex mutex_;  // guards names_
  std::map<std::string, int> names_;

  bool TakeLocked(const std::string& folder, const char* name);
};

// The program's one set of files in work.
extern SpoolFileSet gfiles;

// Releases name from gfiles.
void RemoveFromFiles(const char* name);

// The spool-reader loop of WorkReader / WorkWithVardunReader: ends at once
// when terminated is set, else scan() then a pause, until terminated is seen
// after a pause. The programs write
//   void* WorkReader(void*) { RunSpoolReader(terminated, ReadDir); return nullptr; }
void RunSpoolReader(const std::atomic<bool>& terminated, const std::function<void()>& scan,
                    std::chrono::milliseconds pause = std::chrono::seconds(1));
