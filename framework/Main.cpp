// The framework owns the entry point: the program supplies one application object.
#include "QtBridge.h"

int main(int argc, char** argv) {
  AfxRuntime runtime(argc, argv);
  CWinApp* app = AfxGetApp();
  if (app == nullptr) return 1;
  if (app->InitInstance() == FALSE) return app->ExitInstance();
  return app->Run();
}
