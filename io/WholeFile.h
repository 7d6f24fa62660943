// Writing a file whole under its name: through a temporary that replaces it only when complete,
// where the result is the same file to everyone else (owner, mode, ACL, extended attributes), and
// in place (the file itself rewritten, as opening it for writing does) everywhere else.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>
#include <string_view>

#include "io/Descriptor.h"
#include "io/Result.h"

namespace io {

// How a replacement's temporary is made. An unnamed one has no name until it is complete, so a
// process killed mid-save leaves nothing behind; a named one (created exclusively, so no one can
// plant it first) is for file systems without unnamed ones.
enum class TemporaryKind { Unnamed, Named };

// A save's outcome: done, or the first failure; and on a failure, whether the earlier file of the
// name is as it was.
struct WriteOutcome {
  Status status = Done{};
  bool earlierKept = false;  // on a failure: there was a file of the name, and it is as it was
  // A temporary that could not be removed, and why: "NAME: REASON"; empty when none is left.
  std::string leftBehind;
  explicit operator bool() const { return static_cast<bool>(status); }
};

class WholeFile {
 public:
  WholeFile() = default;
  ~WholeFile();
  WholeFile(const WholeFile&) = delete;
  WholeFile& operator=(const WholeFile&) = delete;

  // Decides how `path` is to be written and makes sure it can be; a failure (the system's) when
  // it cannot be written at all, and then nothing has changed on disk.
  Status Open(const char* path, TemporaryKind kind = TemporaryKind::Unnamed);
  // The same for a file a tool writes for itself: in a shared folder another user's link or file
  // is neither followed nor written (io/OwnFile.h), judged on the one look that decides, and what
  // is opened is judged again.
  Status OpenOwn(const char* path);
  // Run after the name has been looked at and before anything is opened: the tests' seam for a
  // link planted in between.
  void OnLooked(std::function<void()> hook) { m_looked = std::move(hook); }
  // Whether the content goes to a temporary that replaces the file only when complete.
  bool Replaces() const { return static_cast<bool>(m_temporaryFd); }
  // Whether the name held a file when it was opened.
  bool Existed() const { return m_existed; }
  // After a failed Open: whether a regular file of the name is there, as it was.
  bool EarlierKept() const { return m_existed && m_earlierRegular; }
  // Writes `bytes` as the file's whole content and finishes. Where a replacement cannot be
  // completed (no room for a second copy, a rename the directory refuses), the file is rewritten
  // in place, its room reserved before any of it is overwritten; where the bytes fit there
  // neither, the earlier file stays whole.
  WriteOutcome Write(std::string_view bytes);
  // The same piece by piece, for a content too large to hold whole (a tool's output): each piece
  // goes out as it comes, and Finish completes the file as Write does. A replacement that cannot
  // be completed fails, the earlier file whole; written in place, the earlier content is
  // overwritten as the pieces come.
  Status Append(std::string_view piece);
  WriteOutcome Finish();

 private:
  int Decide(const char* path, TemporaryKind kind);  // 0, or the system's error number
  int OpenInPlace();
  int CreateTemporary(TemporaryKind kind);
  bool CarryIdentity(const struct ::stat& file);
  int FinishReplacement(std::string_view bytes);
  int CompleteReplacement(int error);
  WriteOutcome WriteEither(std::string_view bytes);
  WriteOutcome WriteInPlace(std::string_view bytes);
  int NameTemporary();
  void RemoveTemporary();
  void Release();

  std::string m_path;
  std::string m_directory;
  std::string m_temporary;  // a named temporary's name, or a name given to an unnamed one
  Fd m_temporaryFd;
  Fd m_fd;                        // the file itself, when written in place
  bool m_existed = false;         // the name held a file when opened
  bool m_created = false;         // written in place, and created by this save
  std::string m_leftBehind;       // a temporary that could not be removed, with the reason
  bool m_earlierRegular = false;  // the name held a regular file (through a link, too)
  bool m_own = false;             // a tool's own file: see OpenOwn
  bool m_followLink = true;       // what the name held may be followed where it is a link
  std::string m_refused;          // why an own file was not written
  std::function<void()> m_looked;
  off_t m_appended = 0;  // how far the pieces have come
  int m_appendError = 0;
};

// Open and Write in one call.
WriteOutcome WriteWholeFile(const char* path, std::string_view bytes,
                            TemporaryKind kind = TemporaryKind::Unnamed);

// The same for a file a tool writes for itself (a report, a scenario, a timeline): another user's
// link or file in a shared folder is not written through (io/OwnFile.h), and the outcome says why.
WriteOutcome WriteOwnWholeFile(const char* path, std::string_view bytes);

}  // namespace io
