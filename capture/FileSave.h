// How the bytes of a save reach a named file: replaced whole through a temporary where the result
// is the same file to everyone else, written in place (opened for writing and truncated) where a
// replacement would change something besides the content.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

// How a replacement's temporary is made. An unnamed one has no name until it is complete, so a
// process killed mid-save leaves nothing behind; a named one is for file systems without them.
enum class TemporaryKind { Unnamed, Named };

class FileSave {
 public:
  // The stream's buffer holds a whole capture's text, so the file reaches the disk in one write.
  static constexpr size_t kBufferBytes = 64 * 1024;

  FileSave() = default;
  ~FileSave();
  FileSave(const FileSave&) = delete;
  FileSave& operator=(const FileSave&) = delete;

  // Opens `path` for a new content. Returns 0, or the system's error number when it cannot be
  // opened; then nothing has changed on disk.
  int Open(const char* path, TemporaryKind kind = TemporaryKind::Unnamed);
  // The stream the content is written to, once open.
  std::FILE* Stream() const { return m_stream; }
  // Whether the content goes to a temporary that replaces the file only when complete.
  bool Replaces() const { return m_replace; }

  // Finishes the save: the content on disk under the name. Returns 0, or the system's error
  // number; a failed replacement leaves the earlier file exactly as it was.
  int Commit();
  // Gives the save up: a replacement leaves the earlier file as it was, an in-place write leaves
  // what was written.
  void Abandon();

 private:
  int OpenInPlace();
  int AttachStream(bool replace);
  int CreateTemporary(TemporaryKind kind);
  int NameTemporary();
  void Release();

  std::string m_path;
  std::string m_directory;
  std::string m_temporary;  // the temporary's name once it has one
  std::FILE* m_stream = nullptr;
  std::unique_ptr<char[]> m_buffer;
  int m_fd = -1;
  bool m_replace = false;
  bool m_unnamed = false;
};
