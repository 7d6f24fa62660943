/*
 * Keeps the current application object and the program's name, and looks up dialog templates and
 * icons in the program's resources. Constructing a CWinApp makes it current; the name comes from
 * that object if it has one, else from the path given to AfxSetAppName. LoadIcon hands out numeric
 * handles and caches the pictures, which AfxIconFromHandle later finds by handle.
 */
#include <QApplication>
#include <QCoreApplication>
#include <QPixmap>
#include <map>
#include <string>

#include "QtBridge.h"
#include "WndState.h"

namespace {

CWinApp* gApp = nullptr;
std::string gAppName = "program";

struct LoadedIcon {
  HICON handle;
  QIcon icon;
};
std::map<UINT, LoadedIcon>& IconCache() {
  static std::map<UINT, LoadedIcon> cache;
  return cache;
}

}  // namespace

// Strips the directory and the last extension: "/opt/x.d/tool.bin" gives "tool", while a leading
// dot is kept, so ".tool" stays whole. A null or empty path leaves the former name, and an
// application object that already has a name keeps it.
void AfxSetAppName(const char* executablePath) {
  std::string name = executablePath != nullptr ? executablePath : "";
  const auto slash = name.find_last_of('/');
  if (slash != std::string::npos) name.erase(0, slash + 1);
  const auto dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  if (!name.empty()) gAppName = name;
  if (gApp != nullptr && gApp->m_pszAppName == nullptr) gApp->m_pszAppName = gAppName.c_str();
}

const char* AfxGetAppName() {
  return gApp != nullptr && gApp->m_pszAppName != nullptr ? gApp->m_pszAppName : gAppName.c_str();
}

CWinApp* AfxGetApp() { return gApp; }

CWnd* AfxGetMainWnd() { return gApp != nullptr ? gApp->m_pMainWnd : nullptr; }

CWinApp::CWinApp(const char* appName) {
  if (appName != nullptr) {
    m_appName = appName;
    m_pszAppName = m_appName.c_str();
  }
  gApp = this;
}

CWinApp::~CWinApp() {
  // A later object may have become the current one; it then stays so.
  if (gApp == this) gApp = nullptr;
}

BOOL CWinApp::InitInstance() { return TRUE; }

int CWinApp::Run() {
  const int code = QApplication::exec();
  ExitInstance();
  return code;
}

int CWinApp::ExitInstance() { return 0; }

BOOL CWinApp::Enable3dControlsStatic() { return FALSE; }

// The handle is a number made from the id, not an address: id 2 gives 0x10002. An id without a
// resource gives null and is not cached.
HICON CWinApp::LoadIcon(UINT id) const {
  auto& cache = IconCache();
  if (auto it = cache.find(id); it != cache.end()) return it->second.handle;
  const IconResource* resource = AfxFindIconResource(id);
  if (resource == nullptr) return nullptr;
  QIcon icon;
  for (const IconImage& image : resource->images) icon.addPixmap(QPixmap(image.xpm));
  // Shared for the life of the process, as the platform's icon handles were.
  const auto handle = reinterpret_cast<HICON>(static_cast<uintptr_t>(0x10000 + id));
  cache[id] = {handle, icon};
  return handle;
}

// Finds only icons already loaded through LoadIcon; an unknown handle gives an empty icon.
QIcon AfxIconFromHandle(HICON icon) {
  for (const auto& entry : IconCache())
    if (entry.second.handle == icon) return entry.second.icon;
  return {};
}

void CWinApp::OnHelp() {
  const VersionResource* version = AfxProgramResources().version;
  std::string text = AfxGetAppName();
  if (version != nullptr) {
    text = std::string(version->productName) + "\nVersion " + std::to_string(version->version[0]) +
           "." + std::to_string(version->version[1]) + "." + std::to_string(version->version[2]) +
           "." + std::to_string(version->version[3]) + "\n\nNo help file is installed.";
  }
  AfxMessageBox(text.c_str(), MB_OK | MB_ICONINFORMATION);
}

const DialogTemplate* AfxFindDialogTemplate(UINT id) {
  for (const DialogTemplate& dialog : AfxProgramResources().dialogs)
    if (dialog.id == id) return &dialog;
  return nullptr;
}

const IconResource* AfxFindIconResource(UINT id) {
  for (const IconResource& icon : AfxProgramResources().icons)
    if (icon.id == id) return &icon;
  return nullptr;
}
