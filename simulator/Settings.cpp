/*
 * Turns key=value text into Settings and back into text. ChangeSettings splits the text into
 * words, finds each word's key in the table that Keys builds, and runs that key's setter on a
 * copy, which replaces the settings only if the setter accepts the value. A refused word adds a
 * line to the problems and the rest still apply. DescribeSettings writes the same keys, and its
 * quoting and wave names mirror what the parser reads, so the two sides must change together.
 */
#include "simulator/Settings.h"

#include "instrument/InstrumentLibrary.h"
#include "io/Number.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string_view>

namespace sim {
namespace {

// Reads the whole text as one finite number; anything left over, an infinity or a nan makes it
// fail. One leading plus is dropped, but "+-5" keeps its plus and does not turn into -5.
bool Number(const std::string& text, double& value) {
  // A plus sign, as a tester may write one, before the number whole.
  std::string_view number = text;
  if (number.size() > 1 && number[0] == '+' && number[1] != '-') number.remove_prefix(1);
  // A hexadecimal form (0x10, 0x1p4) as well.
  if (number.size() > 2 && number[0] == '0' && (number[1] == 'x' || number[1] == 'X')) {
    // std::from_chars takes hexadecimal digits without the 0x, so the prefix is cut off first. In
    // 0x1p4 the digits are "1p4", which is 1 times 2 to the 4th, or 16.
    const std::string_view digits = number.substr(2);
    double read = 0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), read, std::chars_format::hex);
    if (error != std::errc() || end != digits.data() + digits.size() || !std::isfinite(read))
      return false;
    value = read;
    return true;
  }
  return io::WholeNumber(number, value) && std::isfinite(value);
}

// A whole number in any form a number takes (1000000000, 1e9, 1.5e3), within the range.
bool Whole(const std::string& text, long long low, long long high, long long& value) {
  // The range is tested on the double before the cast, because casting a double that does not fit
  // a long long is undefined. "1.5e3" gives 1500, while "1.5" fails the floor test. `value` is
  // written only on success. The bounds are compared as doubles too, so they must be ones that a
  // double holds exactly, as those up to 2^53 are.
  double x = 0;
  if (!Number(text, x) || x != std::floor(x) || x < static_cast<double>(low) ||
      x > static_cast<double>(high))
    return false;
  value = static_cast<long long>(x);
  return true;
}

// One row of the table of keys. `accepts` is worded to follow "takes" in the messages about a
// refused or missing value, so it has to agree with what `apply` really checks.
struct Key {
  const char* name;
  const char* accepts;
  // False when the value is not accepted; the settings are then left as they were.
  std::function<bool(Settings&, const std::string&)> apply;
};

// A number above 0, for a plain field or one that may be unset.
template <typename Field>
std::function<bool(Settings&, const std::string&)> Positive(Field Settings::*field) {
  // The member pointer is captured by value, so the setter can outlive this call. The assignment
  // works for a plain double and for an optional one, which it also marks as set.
  return [field](Settings& s, const std::string& v) {
    double x = 0;
    if (!Number(v, x) || x <= 0) return false;
    s.*field = x;
    return true;
  };
}

// The bounds are inclusive. They must fit an int, since the accepted value is cast to one; the
// largest used in the table is 1000000.
std::function<bool(Settings&, const std::string&)> Count(int Settings::*field, long long low,
                                                         long long high) {
  return [field, low, high](Settings& s, const std::string& v) {
    long long x = 0;
    if (!Whole(v, low, high, x)) return false;
    s.*field = static_cast<int>(x);
    return true;
  };
}

// `channel` is the index into Settings::signals, one less than the number in the key: ch1 sets
// signals[0]. The names match only in lower case, exactly as listed.
std::function<bool(Settings&, const std::string&)> Wave(int channel) {
  return [channel](Settings& s, const std::string& v) {
    static const std::map<std::string, Waveform> kinds = {{"sine", Waveform::Sine},
                                                          {"square", Waveform::Square},
                                                          {"triangle", Waveform::Triangle},
                                                          {"dc", Waveform::Dc}};
    auto it = kinds.find(v);
    if (it == kinds.end()) return false;
    s.signals[channel].wave = it->second;
    return true;
  };
}

// The lower limit that Signal puts on a value: an offset may be negative, an amplitude may be 0,
// and a frequency must be above 0.
enum class Range { Any, NotBelowZero, AboveZero };

// Makes the setter for one number of one channel, with `field` choosing which. With "ch1.amp=0"
// the value passes NotBelowZero; with "ch1.freq=0" it fails AboveZero.
std::function<bool(Settings&, const std::string&)> Signal(int channel, double ChannelSignal::*field,
                                                          Range range) {
  return [=](Settings& s, const std::string& v) {
    double x = 0;
    if (!Number(v, x) || (range == Range::NotBelowZero && x < 0) ||
        (range == Range::AboveZero && x <= 0))
      return false;
    s.signals[channel].*field = x;
    return true;
  };
}

// The lambda keeps its own copy of the choices, because the map passed in is a temporary that is
// gone once the table is built.
std::function<bool(Settings&, const std::string&)> Choice(
    const std::map<std::string, std::function<void(Settings&)>>& choices) {
  return [choices](Settings& s, const std::string& v) {
    auto it = choices.find(v);
    if (it == choices.end()) return false;
    it->second(s);
    return true;
  };
}

// The table is built on the first call and lives until the program ends, so pointers to its rows
// stay valid. Its order is the order in which an unknown key's message lists the known ones.
const std::vector<Key>& Keys() {
  static const std::vector<Key> keys = {
      {"model", "any text (quote it to hold blanks or commas)",
       [](Settings& s, const std::string& v) {
         s.model = v;
         return true;
       }},
      {"frequency", "a hardware frequency in Hz above 0", Positive(&Settings::hardwareHz)},
      {"analog", "1 or 2", Count(&Settings::analogChannels, 1, 2)},
      {"digital", "a count from 0 to 64", Count(&Settings::digitalChannels, 0, 64)},
      {"speed", "high or full",
       Choice({{"high", [](Settings& s) { s.highSpeed = true; }},
               {"full", [](Settings& s) { s.highSpeed = false; }}})},
      {"rate", "samples a second above 0, shared by the active channels",
       Positive(&Settings::sampleRate)},
      {"channels", "1 or 2, the active channels at start", Count(&Settings::activeChannels, 1, 2)},
      {"freemem", "a byte count from 0 to 4294967295",
       [](Settings& s, const std::string& v) {
         long long x = 0;
         // The upper bound is the largest uint32_t, so the cast below loses nothing.
         if (!Whole(v, 0, 0xFFFFFFFFll, x)) return false;
         s.freeMemory = static_cast<uint32_t>(x);
         return true;
       }},
      {"ch1", "sine, square, triangle or dc", Wave(0)},
      {"ch1.freq", "a frequency in Hz above 0",
       Signal(0, &ChannelSignal::frequencyHz, Range::AboveZero)},
      {"ch1.amp", "an amplitude in volts, 0 or more",
       Signal(0, &ChannelSignal::amplitudeV, Range::NotBelowZero)},
      {"ch1.offset", "an offset in volts", Signal(0, &ChannelSignal::offsetV, Range::Any)},
      {"ch2", "sine, square, triangle or dc", Wave(1)},
      {"ch2.freq", "a frequency in Hz above 0",
       Signal(1, &ChannelSignal::frequencyHz, Range::AboveZero)},
      {"ch2.amp", "an amplitude in volts, 0 or more",
       Signal(1, &ChannelSignal::amplitudeV, Range::NotBelowZero)},
      {"ch2.offset", "an offset in volts", Signal(1, &ChannelSignal::offsetV, Range::Any)},
      {"noise", "the noise's peak in volts, 0 or more",
       [](Settings& s, const std::string& v) {
         double x = 0;
         if (!Number(v, x) || x < 0) return false;
         s.noiseV = x;
         return true;
       }},
      {"seed", "a whole number from 0 to 18446744073709551615",
       [](Settings& s, const std::string& v) {
         // The integer reading comes first because a double cannot hold every whole number above
         // 2^53, and a large seed would be rounded. Forms such as 1e9 fall through to the reading
         // below, which stops at 2^53 for the same reason.
         if (io::WholeNumber(v, s.seed)) return true;
         // Other number forms, where a double holds the value exactly.
         long long whole = 0;
         if (!Whole(v, 0, 1LL << 53, whole)) return false;
         s.seed = static_cast<unsigned long long>(whole);
         return true;
       }},
      {"device", "present, busy or absent",
       Choice({{"present", [](Settings& s) { s.presence = Presence::Present; }},
               {"busy", [](Settings& s) { s.presence = Presence::Busy; }},
               {"absent", [](Settings& s) { s.presence = Presence::Absent; }}})},
      {"detect", "a number of polls from 0 to 1000000 (0: no detection wait)",
       Count(&Settings::detectPolls, 0, 1000000)},
      {"fail.every", "k from 0 to 1000000: every k-th read fails (0: none)",
       Count(&Settings::failEvery, 0, 1000000)},
      {"fail.next", "n from 0 to 1000000: the next n reads fail",
       Count(&Settings::failNext, 0, 1000000)},
      {"switch", "ok or refuse",
       Choice({{"ok", [](Settings& s) { s.refuseSwitch = false; }},
               {"refuse", [](Settings& s) { s.refuseSwitch = true; }}})},
      {"slow", "FUNCTION:MS, a function of the library and a delay from 0 to 600000 ms",
       [](Settings& s, const std::string& v) {
         // "USB_Read:250" splits at the first colon into a function name and 250 ms. The name must
         // be one of FunctionNames, so a misspelt one is refused. Each word sets one function's
         // delay; further slow= words add other functions, or replace the delay of one already
         // named.
         const auto colon = v.find(':');
         if (colon == std::string::npos) return false;
         const std::string name = v.substr(0, colon);
         long long ms = 0;
         const auto& names = FunctionNames();
         if (std::find(names.begin(), names.end(), name) == names.end() ||
             !Whole(v.substr(colon + 1), 0, 600000, ms))
           return false;
         s.delayMs[name] = static_cast<int>(ms);
         return true;
       }},
      {"replay", "a trace written with buffers (VARNIK_TRACE_BUFFERS=1) to answer from",
       [](Settings& s, const std::string& v) {
         // The field is assigned even when the value is empty and refused. That does no harm
         // because ChangeSettings runs setters on a copy and drops it on failure.
         s.replay = v;
         return !v.empty();
       }},
      {"control", "on or off: whether varnik-sim can reach this instrument",
       Choice({{"on", [](Settings& s) { s.control = true; }},
               {"off", [](Settings& s) { s.control = false; }}})},
  };
  return keys;
}

// Splits at commas and blanks outside double quotes; quotes are removed, and inside them \" is a
// quote and \\ a backslash. `unclosed` gets the text from a quote that is never closed.
std::vector<std::string> Words(const char* text, std::string& unclosed) {
  // `any` records that a word has begun, even if it is still empty: a pair of quotes with nothing
  // between them yields an empty word, while a run of commas and blanks yields none. As an
  // example, model="a b",seed=2 gives the words model=a b and seed=2.
  std::vector<std::string> words;
  std::string word;
  bool quoted = false, any = false;
  const char* wordStart = text;
  for (const char* p = text; *p != '\0'; ++p) {
    // Follows the scan until a word begins and then stays at its first character.
    if (!any) wordStart = p;
    if (*p == '"') {
      quoted = !quoted;
      any = true;
    } else if (quoted && *p == '\\' && (p[1] == '"' || p[1] == '\\')) {
      // Steps over the backslash and takes the character after it as it stands, so an escaped
      // quote does not end the quoting. A backslash before any other character, or outside quotes,
      // is kept as text.
      word += *++p;
    } else if (!quoted && (*p == ',' || *p == ' ' || *p == '\t' || *p == '\n')) {
      if (any) words.push_back(word);
      word.clear();
      any = false;
    } else {
      word += *p;
      any = true;
    }
  }
  if (quoted) {
    // The text is given from the start of the word that holds the open quote, so the message shows
    // its key as well. That word is not added to the result.
    unclosed = wordStart;
  } else if (any) {
    words.push_back(word);
  }
  return words;
}

std::string Number(double value) {
  // 17 significant digits are enough for any double to be read back as the same value.
  std::ostringstream out;
  out.precision(17);
  out << value;
  return out.str();
}

// These names must stay the ones that Wave accepts, or a described line could not be parsed again.
const char* WaveName(Waveform wave) {
  switch (wave) {
    case Waveform::Sine:
      return "sine";
    case Waveform::Square:
      return "square";
    case Waveform::Triangle:
      return "triangle";
    case Waveform::Dc:
      return "dc";
  }
  return "sine";
}

}  // namespace

// Escapes just the two characters that Words unescapes inside quotes, so a value comes back
// unchanged: a"b is written as "a\"b".
std::string QuotedValue(const std::string& value) {
  std::string out = "\"";
  for (const char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

double SampleRate(const Settings& settings) {
  return settings.sampleRate.value_or(settings.hardwareHz);
}

const std::vector<std::string>& FunctionNames() {
// The list is generated from the interface's own list of functions, so one added there can be
// given a delay without a change here.
#define SIM_NAME(result, name, parameters, arguments) #name,
  static const std::vector<std::string> names = {INSTRUMENT_FUNCTIONS(SIM_NAME)};
#undef SIM_NAME
  return names;
}

namespace {

// Names match exactly, case included. The result points into the static table, so the caller does
// not own it; null means no such key.
const Key* KeyNamed(const std::string& name) {
  for (const Key& candidate : Keys())
    if (name == candidate.name) return &candidate;
  return nullptr;
}

// Why a word is ignored that names no key (`key` null), or a key without a value.
std::string WithoutKeyOrValue(const std::string& name, const Key* key) {
  // The caller comes here only when the key is unknown or the equals sign is missing, so a known
  // key means that the value is missing.
  if (key != nullptr) return "no value; " + name + " takes " + key->accepts;
  std::string known;
  for (const Key& candidate : Keys())
    known.append(known.empty() ? "" : ", ").append(candidate.name);
  return "unknown key '" + name + "'; the keys are " + known;
}

}  // namespace

Settings ParseSettings(const char* text, std::vector<std::string>& problems) {
  return ChangeSettings(Settings{}, text, problems, kSettingsOrigin);
}

Settings ChangeSettings(const Settings& base, const char* text, std::vector<std::string>& problems,
                        const std::string& origin, std::vector<std::string>* named) {
  Settings settings = base;
  // A null text, which is what getenv gives for an unset variable, changes nothing and returns the
  // copy of `base`.
  if (text == nullptr) return settings;
  std::string unclosed;
  const std::vector<std::string> words = Words(text, unclosed);
  for (const std::string& word : words) {
    const auto equals = word.find('=');
    // The split is at the first equals sign, so a value may hold more of them. Without one, find
    // gives npos and the whole word is taken as the name.
    const std::string name = word.substr(0, equals);
    const Key* key = KeyNamed(name);
    if (key == nullptr || equals == std::string::npos) {
      problems.push_back(std::string(origin).append(": '").append(word).append("' ignored: ") +
                         WithoutKeyOrValue(name, key));
      continue;
    }
    // The setter works on a copy, so a refused value leaves no trace even if the setter had
    // already written to a field. Words are applied in order, so the last accepted value of a
    // repeated key wins.
    Settings changed = settings;
    if (key->apply(changed, word.substr(equals + 1))) {
      settings = changed;
      if (named != nullptr) named->push_back(name);
    } else {
      problems.push_back(std::string(origin)
                             .append(": '")
                             .append(word)
                             .append("' ignored: ")
                             .append(name)
                             .append(" takes ")
                             .append(key->accepts));
    }
  }
  if (!unclosed.empty())
    problems.push_back(origin + ": '" + unclosed +
                       "' ignored: its quote is never closed (inside quotes, write \\\" for a "
                       "quote and \\\\ for a backslash)");
  // A one-channel instrument has one channel to run, whatever was asked.
  if (settings.analogChannels == 1) settings.activeChannels = 1;
  return settings;
}

std::string DescribeSettings(const Settings& s) {
  std::ostringstream out;
  out << "model=" << QuotedValue(s.model) << " frequency=" << Number(s.hardwareHz)
      << " analog=" << s.analogChannels << " digital=" << s.digitalChannels
      << " speed=" << (s.highSpeed ? "high" : "full");
  // An unset rate or free memory is left out, because no value of those keys means "unset"; when
  // the line is parsed on top of the defaults, leaving the key out keeps it unset.
  if (s.sampleRate) out << " rate=" << Number(*s.sampleRate);
  out << " channels=" << s.activeChannels;
  if (s.freeMemory) out << " freemem=" << *s.freeMemory;
  for (int c = 0; c < 2; ++c)
    out << " ch" << c + 1 << "=" << WaveName(s.signals[c].wave) << " ch" << c + 1
        << ".freq=" << Number(s.signals[c].frequencyHz) << " ch" << c + 1
        << ".amp=" << Number(s.signals[c].amplitudeV) << " ch" << c + 1
        << ".offset=" << Number(s.signals[c].offsetV);
  out << " noise=" << Number(s.noiseV) << " seed=" << s.seed << " device="
      << (s.presence == Presence::Present ? "present"
          : s.presence == Presence::Busy  ? "busy"
                                          : "absent")
      << " detect=" << s.detectPolls << " fail.every=" << s.failEvery << " fail.next=" << s.failNext
      << " switch=" << (s.refuseSwitch ? "refuse" : "ok");
  // One slow= word per function, since the key takes a single FUNCTION:MS pair; the map yields
  // them in name order.
  for (const auto& [name, ms] : s.delayMs) out << " slow=" << name << ":" << ms;
  out << " control=" << (s.control ? "on" : "off");
  // Left out when empty, because the replay key refuses an empty value.
  if (!s.replay.empty()) out << " replay=" << QuotedValue(s.replay);
  return out.str();
}

}  // namespace sim
