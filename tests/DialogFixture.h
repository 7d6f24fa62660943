// A fresh main dialog for every test: created modelessly on the offscreen platform, driven by
// real clicks on its widgets, with message boxes recorded instead of shown. DialogDriver runs it
// on whatever instrument library the test program links; DialogTest on the scriptable fake.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "capture/Capture.h"
#include "dialog/HarnessDlg.h"
#include "tests/FakeInstrument.h"

struct RecordedBox {
  std::string text;
  std::string caption;
  UINT type;
};

class DialogDriver : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

 public:  // for tables of events written as lambdas
  // A mouse click on the control's widget: a disabled control takes none.
  void Click(int id);
  // Keyboard activation of the focused control: the key goes to the dialog's focus widget.
  void Key(int qtKey);
  void Focus(int id);
  bool Enabled(int id) const;
  bool Checked(int id) const;
  // The enabled controls among the eleven, by caption, in template order: "OK Connect ...".
  std::string EnabledControls() const;

  LRESULT DeviceChange(UINT event, const void* record);
  void Tick(UINT_PTR id = kDetectTimerId);

  std::unique_ptr<CHarnessDlg> dlg;
  std::vector<RecordedBox> boxes;
  // Runs while a box is "open", as the nested loop of a real box would let events in.
  std::function<void()> whileBoxOpen;

 private:
  MessageBoxPresenter m_previousPresenter;
};

class DialogTest : public DialogDriver {
 protected:
  void SetUp() override {
    fake::Reset();
    fake::Lib().captureBuffer = CaptureBuffer;
    DialogDriver::SetUp();
    fake::Lib().dialog = dlg->GetSafeHwnd();
  }
};

// Runs `dialog` modally; `whileRunning` runs once the run has started and must end it. Returns
// DoModal's result. A run still going after a few seconds is ended with -2 and fails the test.
intptr_t RunModal(CDialog& dialog, std::function<void()> whileRunning);

// Every top-level widget that still exists: none must be left once a test ends.
int LiveTopLevelWidgets();
