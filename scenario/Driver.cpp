// The dialog through AT-SPI, the desktop's accessibility bus: what screen readers read, and the
// actions they perform. Nothing is cached: each look asks the dialog itself.
#include "scenario/Driver.h"

#include <atspi/atspi.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>

#include "scenario/Scenario.h"

namespace scenario {
namespace {

// A question the dialog answers late (a slow library call in its handler) is still answered: it
// is asked again, every kAskMs, up to kCallTimeoutMs, for as long as the process runs. A stopped
// process never answers, and is then known within kAskMs rather than after the long bound.
// The bound holds from the process's first moment on: libatspi would otherwise wait without one
// while an application is new.
constexpr int kCallTimeoutMs = 30000;
constexpr int kAskMs = 250;
constexpr int kWakeMs = 50;

// Whether a question of the look in progress went unanswered in time: what it saw is incomplete,
// so the rest of its questions are not asked (each would wait out its bound) and it is asked again.
bool g_unanswered = false;

void Note(GError* error) {
  if (error == nullptr) return;
  g_unanswered = true;
  g_error_free(error);
}

template <typename T>
struct Ref {
  T* p = nullptr;
  Ref() = default;
  explicit Ref(T* object) : p(object) {}
  Ref(Ref&& other) noexcept : p(other.p) { other.p = nullptr; }
  Ref& operator=(Ref&& other) noexcept {
    std::swap(p, other.p);
    return *this;
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() {
    if (p != nullptr) g_object_unref(p);
  }
  T* get() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};
using Accessible = Ref<AtspiAccessible>;

std::string Taken(gchar* text) {
  std::string out = text != nullptr ? text : "";
  g_free(text);
  return out;
}

// The name of a control or a box, which always has one: an empty one is an answer that never came
// (the library reports no error for a property it could not get).
std::string NameOf(AtspiAccessible* a) {
  if (g_unanswered) return {};
  GError* error = nullptr;
  std::string name = Taken(atspi_accessible_get_name(a, &error));
  Note(error);
  if (name.empty()) g_unanswered = true;
  return name;
}

std::string DescriptionOf(AtspiAccessible* a) {
  if (g_unanswered) return {};
  GError* error = nullptr;
  std::string text = Taken(atspi_accessible_get_description(a, &error));
  Note(error);
  return text;
}

AtspiRole RoleOf(AtspiAccessible* a) {
  if (g_unanswered) return ATSPI_ROLE_INVALID;
  GError* error = nullptr;
  const AtspiRole role = atspi_accessible_get_role(a, &error);
  Note(error);
  return role;
}

// The children of `a`. Where it has some for certain (the harness has its dialog, the dialog and a
// box their controls), none is an answer that never came: the library reports no error there.
std::vector<Accessible> Children(AtspiAccessible* a, bool someForCertain = true) {
  std::vector<Accessible> children;
  if (g_unanswered) return children;
  GError* error = nullptr;
  const gint count = atspi_accessible_get_child_count(a, &error);
  Note(error);
  if (count <= 0 && someForCertain) g_unanswered = true;
  for (gint i = 0; i < count && !g_unanswered; ++i) {
    error = nullptr;
    AtspiAccessible* child = atspi_accessible_get_child_at_index(a, i, &error);
    Note(error);
    if (child != nullptr) children.emplace_back(child);
  }
  return children;
}

struct States {
  bool enabled = false, checked = false, showing = false;
};
States StatesOf(AtspiAccessible* a) {
  States states;
  if (g_unanswered) return states;
  AtspiStateSet* set = atspi_accessible_get_state_set(a);
  // The call reports no error; an answer that never came is an empty set, which no widget has.
  GArray* all = set != nullptr ? atspi_state_set_get_states(set) : nullptr;
  if (all == nullptr || all->len == 0) g_unanswered = true;
  if (all != nullptr) g_array_free(all, TRUE);
  if (set != nullptr) {
    states.enabled = atspi_state_set_contains(set, ATSPI_STATE_ENABLED) != 0;
    states.checked = atspi_state_set_contains(set, ATSPI_STATE_CHECKED) != 0;
    states.showing = atspi_state_set_contains(set, ATSPI_STATE_SHOWING) != 0;
    g_object_unref(set);
  }
  return states;
}

// Where the object is on the bus: what names it without asking its application.
std::string PathOf(AtspiAccessible* a) {
  const char* path = ATSPI_OBJECT(a)->path;
  return path != nullptr ? path : "";
}

// The harness's dialog is a dialog window; a message box is an alert.
bool IsDialog(AtspiRole role) { return role == ATSPI_ROLE_DIALOG || role == ATSPI_ROLE_FRAME; }

gboolean Wake(gpointer /*data*/) { return G_SOURCE_CONTINUE; }

// The framework tells the tree of a click as this change of the control.
constexpr char kClickTold[] = "object:property-change:accessible-description";

// What was heard since the driver last took it: the sources of clicks told, and whether anything
// else was. Events come in on this thread's main loop only.
struct Heard {
  std::vector<Accessible> clicks;
  bool changed = false;
};
Heard g_heard;
// The paths of the dialog's controls as last read, and whether one of them has been renamed since.
std::vector<std::string> g_controlPaths;
bool g_renamed = false;

void Hear(const AtspiEvent* event) {
  const char* type = event->type != nullptr ? event->type : "";
  if (std::strcmp(type, kClickTold) == 0 && event->source != nullptr) {
    g_heard.clicks.emplace_back(static_cast<AtspiAccessible*>(g_object_ref(event->source)));
    return;
  }
  g_heard.changed = true;
  if (std::strcmp(type, "object:property-change:accessible-name") == 0 && event->source != nullptr)
    g_renamed = g_renamed || std::find(g_controlPaths.begin(), g_controlPaths.end(),
                                       PathOf(event->source)) != g_controlPaths.end();
}

class AtspiDriver : public Driver {
 public:
  AtspiDriver() {
    m_listener = atspi_event_listener_new_simple(&Hear, nullptr);
    // Any change in the dialog wakes a wait; the wait then looks again.
    for (const char* kind : {"object:", "window:"})
      atspi_event_listener_register(m_listener, kind, nullptr);
  }
  ~AtspiDriver() override {
    if (m_listener != nullptr) g_object_unref(m_listener);
  }
  AtspiDriver(const AtspiDriver&) = delete;
  AtspiDriver& operator=(const AtspiDriver&) = delete;

  bool Attach(pid_t pid, int boundMs, std::function<bool()> gone, std::string& problem) override {
    m_app = Accessible();
    m_gone = std::move(gone);
    const bool found = WaitUntil(
        [&] {
          if (!m_app) m_app = Asking([pid] { return FindApplication(pid); });
          return m_app && Look().dialog;
        },
        boundMs);
    if (found && !m_gone()) {
      g_heard = Heard();
      return true;
    }
    problem = m_gone() ? "the harness ended before its dialog showed"
                       : "the harness's dialog did not show in the accessibility tree within " +
                             std::to_string(boundMs / 1000) + " s";
    return false;
  }

  View Look() override {
    return Asking([this] { return LookOnce(nullptr); });
  }
  View LookAt(const std::vector<std::string>& names) override {
    return Asking([&] { return LookOnce(&names); });
  }

  // What the dialog shows, asked of it: the windows of the application and the states of the
  // dialog's controls. An object's role is its own for its life, and the dialog's controls are
  // its own for its life, with their names unless it renames one: those are asked once.
  // The newest box seen is kept: a box is closed by its own action, so closing the box a look
  // found asks nothing more of its rows.
  View LookOnce(const std::vector<std::string>* only) {
    View view;
    m_newestBox = Accessible();
    if (!m_app) return view;
    std::vector<Accessible> windows = Children(m_app.get());
    view.windows = static_cast<int>(windows.size());
    for (Accessible& window : windows) {
      const AtspiRole role = RoleOnce(window.get());
      if (role == ATSPI_ROLE_ALERT) {
        if (StatesOf(window.get()).showing) {
          view.boxes.push_back({NameOf(window.get()), DescriptionOf(window.get())});
          m_newestBox = std::move(window);
        }
      } else if (IsDialog(role) && !view.dialog) {
        view.dialog = true;
        if (m_controls.empty() || g_renamed) ReadControls(window.get());
        for (const ControlObject& control : m_controls) {
          if (only != nullptr && std::find(only->begin(), only->end(), control.name) == only->end())
            continue;
          const States s = StatesOf(control.object.get());
          view.controls.push_back(
              {control.name, control.checkBox, s.enabled, s.checked, s.showing});
        }
      }
    }
    return view;
  }

  bool Click(const std::string& name, int boundMs, std::string& problem) override {
    Accessible target =
        name.empty() && m_newestBox
            ? Accessible(static_cast<AtspiAccessible*>(g_object_ref(m_newestBox.get())))
            : Asking([&] { return name.empty() ? NewestBox() : ControlNamed(name); });
    if (!target) {
      problem = name.empty() ? "no message box is open" : "no control named '" + name + "'";
      return false;
    }
    // The action is asked for once, with the long bound: asked again, it would be a second click.
    atspi_set_timeout(kCallTimeoutMs, -1);
    const bool done = Act(target.get(), name, problem);
    atspi_set_timeout(kAskMs, -1);
    return done && Answered(boundMs, problem);
  }

  static bool Act(AtspiAccessible* target, const std::string& name, std::string& problem) {
    AtspiAction* action = atspi_accessible_get_action_iface(target);
    if (action == nullptr) {
      problem = "'" + name + "' takes no action";
      return false;
    }
    // The framework's controls give their click first: the others are looked for only when not.
    const auto clicks = [action](gint i) {
      const std::string kind = Taken(atspi_action_get_action_name(action, i, nullptr));
      return kind == "Press" || kind == "Toggle";
    };
    gint index = clicks(0) ? 0 : -1;
    const gint actions = index < 0 ? atspi_action_get_n_actions(action, nullptr) : 0;
    for (gint i = 1; i < actions && index < 0; ++i)
      if (clicks(i)) index = i;
    GError* error = nullptr;
    const bool done = index >= 0 && atspi_action_do_action(action, index, &error) != 0;
    g_object_unref(action);
    if (!done) {
      problem = error != nullptr ? std::string("the action failed: ") + error->message
                                 : "'" + name + "' has no Press or Toggle action";
      if (error != nullptr) g_error_free(error);
    }
    return done;
  }

  bool WaitForFewerWindows(int count, int boundMs) override {
    // The click's own answer may have said so already.
    if (m_windowsAnswered >= 0 && m_windowsAnswered < count) return true;
    return WaitUntil(
        [&] {
          GError* error = nullptr;
          const gint now = atspi_accessible_get_child_count(m_app.get(), &error);
          if (error != nullptr) g_error_free(error);
          return error == nullptr && now > 0 && now < count;
        },
        boundMs);
  }

  void Detach() override {
    m_gone = nullptr;
    m_app = Accessible();
    m_newestBox = Accessible();
    m_controls.clear();
    m_roles.clear();
    g_controlPaths.clear();
    g_heard = Heard();
  }

  Told TakeTold() override {
    Told told;
    Heard heard = std::move(g_heard);
    g_heard = Heard();
    told.changed = heard.changed;
    if (heard.clicks.empty()) return told;
    // Known by their paths, which stand for the dialog's controls for as long as it runs: the
    // source of a click heard is asked nothing (a box's button is gone by the time it is heard).
    for (const Accessible& source : heard.clicks)
      for (const ControlObject& control : m_controls)
        if (PathOf(control.object.get()) == PathOf(source.get()))
          told.clicks.push_back(control.name);
    return told;
  }

  bool WaitUntil(const std::function<bool()>& done, int boundMs) override {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    const guint wake = g_timeout_add(kWakeMs, &Wake, nullptr);
    bool met = false;
    for (;;) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      // A process that has ended or stopped is asked nothing: it would not answer.
      if (Gone()) break;
      if ((met = done()) || std::chrono::steady_clock::now() >= deadline) break;
      g_main_context_iteration(nullptr, TRUE);
    }
    g_source_remove(wake);
    return met;
  }

 private:
  static Accessible FindApplication(pid_t pid) {
    Accessible desktop(atspi_get_desktop(0));
    for (Accessible& app : Children(desktop.get(), false))
      if (static_cast<pid_t>(atspi_accessible_get_process_id(app.get(), nullptr)) == pid) {
        atspi_accessible_set_cache_mask(app.get(), ATSPI_CACHE_NONE);
        return std::move(app);
      }
    return {};
  }

  // A control of the dialog (the application's first dialog window) by its name.
  Accessible ControlNamed(const std::string& name) {
    if (m_controls.empty() || g_renamed) LookOnce(nullptr);
    for (const ControlObject& control : m_controls)
      if (control.name == name)
        return Accessible(static_cast<AtspiAccessible*>(g_object_ref(control.object.get())));
    return {};
  }

  AtspiRole RoleOnce(AtspiAccessible* a) {
    const std::string path = PathOf(a);
    if (const auto known = m_roles.find(path); known != m_roles.end()) return known->second;
    const AtspiRole role = RoleOf(a);
    if (!g_unanswered && !path.empty()) m_roles.emplace(path, role);
    return role;
  }

  // The dialog's buttons and check boxes, with their names; kept only when every answer came.
  void ReadControls(AtspiAccessible* dialog) {
    std::vector<ControlObject> controls;
    for (Accessible& child : Children(dialog)) {
      const AtspiRole kind = RoleOnce(child.get());
      if (kind != ATSPI_ROLE_PUSH_BUTTON && kind != ATSPI_ROLE_CHECK_BOX) continue;
      std::string name = NameOf(child.get());
      controls.push_back({std::move(child), std::move(name), kind == ATSPI_ROLE_CHECK_BOX});
    }
    if (g_unanswered) return;
    m_controls = std::move(controls);
    g_controlPaths.clear();
    for (const ControlObject& control : m_controls)
      g_controlPaths.push_back(PathOf(control.object.get()));
    g_renamed = false;
  }

  Accessible NewestBox() {
    Accessible newest;
    for (Accessible& window : Children(m_app.get()))
      if (RoleOnce(window.get()) == ATSPI_ROLE_ALERT && StatesOf(window.get()).showing)
        newest = std::move(window);
    return newest;
  }

  // The click is made once the action has its answer; a question asked after it is answered once
  // the dialog has handled the click, or shows the box the click opened. A handler that is still
  // in a call of the library holds the answer back.
  bool Answered(int boundMs, std::string& problem) override {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    m_windowsAnswered = -1;
    while (std::chrono::steady_clock::now() < deadline) {
      if (Gone()) {
        problem = "the harness ended or stopped before it answered";
        return false;
      }
      // The harness always has its dialog: no child is no answer.
      GError* error = nullptr;
      const gint count = atspi_accessible_get_child_count(m_app.get(), &error);
      if (error == nullptr && count > 0) {
        m_windowsAnswered = count;
        return true;
      }
      if (error != nullptr) g_error_free(error);
    }
    problem = "the dialog did not answer within " + std::to_string(boundMs / 1000) +
              " s of the click (a call of the library may hang)";
    return false;
  }

  bool Gone() const { return m_gone && m_gone(); }

  // What `ask` found, asked again while one of its questions went unanswered in time and the
  // process still runs, up to the long bound.
  template <typename Ask>
  auto Asking(Ask ask) -> decltype(ask()) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kCallTimeoutMs);
    for (;;) {
      g_unanswered = false;
      auto answer = ask();
      if (!g_unanswered || Gone() || std::chrono::steady_clock::now() >= deadline) return answer;
    }
  }

  AtspiEventListener* m_listener = nullptr;
  Accessible m_app;
  struct ControlObject {
    Accessible object;
    std::string name;
    bool checkBox = false;
  };
  std::vector<ControlObject> m_controls;     // the dialog's, as last read
  std::map<std::string, AtspiRole> m_roles;  // by path
  Accessible m_newestBox;                    // as the last look found it
  int m_windowsAnswered = -1;                // the window count that answered the last click
  std::function<bool()> m_gone;              // whether the attached process has ended or stopped
};

}  // namespace

const Control* View::Find(const std::string& name) const {
  for (const Control& control : controls)
    if (control.name == name) return &control;
  return nullptr;
}

std::string View::Describe() const {
  if (!dialog) return "no dialog";
  std::string enabled, disabled, ticked;
  for (const Control& c : controls) {
    std::string& list = c.enabled ? enabled : disabled;
    list += (list.empty() ? "" : ", ") + c.name;
    if (c.checkBox && c.checked) ticked += (ticked.empty() ? "" : ", ") + c.name;
  }
  std::string text = "enabled " + (enabled.empty() ? "none" : enabled) + "; disabled " +
                     (disabled.empty() ? "none" : disabled) + "; ticked " +
                     (ticked.empty() ? "none" : ticked);
  if (boxes.empty()) return text + "; no box";
  for (const Box& box : boxes) text += "; box " + Quoted(box.caption) + ": " + Quoted(box.text);
  return text;
}

std::unique_ptr<Driver> Driver::Connect(std::string& problem) {
  if (atspi_init() > 1) {
    problem = "no accessibility bus (AT-SPI) in this desktop session";
    return nullptr;
  }
  atspi_set_timeout(kAskMs, -1);
  return std::make_unique<AtspiDriver>();
}

}  // namespace scenario
