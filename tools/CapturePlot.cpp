// capture-plot: draws a capture ("capture.txt" of either layout, or the simulator's
// "capture.dso"/"capture.dsz") as a PNG or SVG picture, with no display needed.
#include <getopt.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSaveFile>
#include <QSvgGenerator>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "report/ExitStatus.h"
#include "report/Options.h"
#include "tools/PlotData.h"
#include "tools/PlotRender.h"

namespace {

// Draws one capture file as one picture, chosen from the command line. Arguments are checked
// first, then the capture is read into a plot::Series and tested for drawable axes, and only after
// that are Qt and the output file touched, so bad input ends the run before anything is written.
// The same plot::PaintPlot call draws on an SVG generator or a raster image, depending on the
// output name's ending. On success the picture's path goes to stdout; problems go to stderr.
constexpr int kDone = 0;
constexpr int kNotWritten = 1;
constexpr int kBadInput = report::kExitBadInput;  // the testers' programs' bad usage

// Ends at the options heading because main prints the list built from kOptionRows next, then
// kHelpEnd.
constexpr char kHelp[] =
    "usage: capture-plot FILE [-o OUT.png|OUT.svg]\n"
    "\n"
    "Draws a capture of the harness: each channel against time, over a grid, with axes in\n"
    "microseconds and volts, the 0 V line, and a legend with each channel's minimum, maximum\n"
    "and mean. The picture is 1000 x 600 pixels.\n"
    "\n"
    "FILE is one of:\n"
    "  capture.txt   the harness's text export: the header \"Time(us)<TAB>CH1(V)<TAB>CH2(V)\"\n"
    "                (or \"Time(us)<TAB>CH1(V)\"), then one line of tab-separated numbers per\n"
    "                sample time; CR LF or LF line ends\n"
    "  capture.dso   the simulator's capture files (told apart by their first bytes); sample i\n"
    "  capture.dsz   is at i x active channels / hardware frequency, counts are 0.0768 V a step\n"
    "                around 128\n"
    "\n"
    "options:\n";

// Every option, once: the getopt table and the help's list are made from these rows.
constexpr report::OptionRow kOptionRows[] = {
    {"output", "OUT", 'o', "FILE.png, beside FILE", nullptr,
     "the picture to write (also -o OUT): OUT.png a PNG picture, OUT.svg an SVG\n"
     "                     drawing, one path per channel"},
    report::kHelpOption,
    report::kVersionOption,
};

constexpr char kHelpEnd[] =
    "  --                 ends the options: what follows is FILE, even if it starts with '-'\n"
    "\n"
    "The picture is written whole or not at all: a malformed FILE writes nothing.\n"
    "\n"
    "exit status: 0 written; 1 the picture could not be written; 2 bad input (an unknown\n"
    "option, a FILE that cannot be read or is malformed: the message names the line and what\n"
    "was expected there)\n";

// Returns the exit status so that main can report and leave in one statement.
int Usage(const std::string& problem) {
  std::fprintf(stderr, "capture-plot: %s\nTry 'capture-plot --help'.\n", problem.c_str());
  return kBadInput;
}

// Only the letters of text are lowered, so tail must be given in lower case: "A.PNG" ends with
// ".png", but a tail of ".PNG" would match nothing. The cast matters because tolower is undefined
// for negative char values.
bool EndsWith(const std::string& text, const char* tail) {
  const std::string t(tail);
  if (text.size() < t.size()) return false;
  for (size_t i = 0; i < t.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[text.size() - t.size() + i])) != t[i])
      return false;
  return true;
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int main(int argc, char** argv) {
  static const std::vector<option> kOptions = report::LongOptions(kOptionRows);
  opterr = 0;  // the messages are ours
  std::string input, output;
  // The leading ':' makes getopt_long return ':' for a missing argument, apart from the '?' of an
  // unknown option, so the two get different messages.
  for (int option; (option = getopt_long(argc, argv, ":ho:", kOptions.data(), nullptr)) != -1;) {
    switch (option) {
      case 'h':
        std::fputs(kHelp, stdout);
        std::fputs(report::OptionsHelp(kOptionRows).c_str(), stdout);
        std::fputs(kHelpEnd, stdout);
        return kDone;
      case 'V':
        std::printf("capture-plot %s\n", HARNESS_VERSION);
        return kDone;
      case 'o':
        output = optarg;
        break;
      case ':':
        return Usage("-o needs the name of the picture to write");
      // For an unknown long option optopt is 0 and optind has already moved past the word, so
      // argv[optind - 1] is that word. Inside a short cluster optind may not have moved yet, hence
      // the letter.
      default:
        // A short option is named by its letter (it may stand in a cluster), a long one whole.
        return Usage("unknown option '" +
                     (optopt != 0 ? std::string("-") + static_cast<char>(optopt)
                                  : std::string(argv[optind - 1])) +
                     "'");
    }
  }
  for (int i = optind; i < argc; ++i) {
    if (!input.empty())
      return Usage("one capture file at a time ('" + input + "' and '" + argv[i] + "')");
    input = argv[i];
  }
  // An empty string stands for "no file yet", so an empty FILE argument also ends here.
  if (input.empty()) return Usage("no capture file given");
  // The ending is added, not replaced: "capture.dso" gives "capture.dso.png", so captures
  // differing only in extension get separate pictures.
  if (output.empty()) output = input + ".png";
  const bool svg = EndsWith(output, ".svg");
  if (!svg && !EndsWith(output, ".png"))
    return Usage("the picture's name must end in .png or .svg: '" + output + "'");

  plot::Series series;
  std::string problem;
  // CheckDrawable needs the series that ReadCapture fills, so the order matters; whichever fails
  // leaves its reason in problem.
  if (!plot::ReadCapture(input, series, problem) || !plot::CheckDrawable(series, problem)) {
    std::fprintf(stderr, "capture-plot: %s: %s\n", input.c_str(), problem.c_str());
    return kBadInput;
  }

  // Painting needs fonts but no screen.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // QGuiApplication keeps references to these, so they must outlive app. Only the program name is
  // passed, which keeps Qt from interpreting the user's arguments.
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  QGuiApplication app(qtArgc, qtArgv);

  const QString title = QString("%1: %2 channel%3, %4 samples each")
                            .arg(QString::fromStdString(BaseName(input)))
                            .arg(series.channels.size())
                            .arg(series.channels.size() == 1 ? "" : "s")
                            .arg(series.timesUs.size());
  // Written to a temporary and renamed once whole, so a failure leaves no picture behind.
  QSaveFile file(QString::fromStdString(output));
  // From here painted carries the outcome: a failed open skips both branches and lands in the
  // error report below.
  bool painted = file.open(QIODevice::WriteOnly);
  if (painted && svg) {
    QSvgGenerator generator;
    generator.setOutputDevice(&file);
    generator.setSize(QSize(plot::kWidth, plot::kHeight));
    generator.setViewBox(QRect(0, 0, plot::kWidth, plot::kHeight));
    generator.setResolution(96);  // so that the drawing's size is 1000 x 600 CSS pixels
    generator.setTitle(title);
    QPainter painter(&generator);
    plot::PaintPlot(painter, plot::kWidth, plot::kHeight, series, title);
    // Ending the painter completes the SVG document in the file, so it must happen before the
    // commit.
    painted = painter.end();
  } else if (painted) {
    // A new QImage has uninitialised pixels, so PaintPlot has to cover the whole area.
    QImage image(plot::kWidth, plot::kHeight, QImage::Format_RGB32);
    QPainter painter(&image);
    plot::PaintPlot(painter, plot::kWidth, plot::kHeight, series, title);
    painter.end();
    painted = image.save(&file, "PNG");
  }
  // Commit is tried only after successful painting; without it QSaveFile drops the temporary, and
  // an older picture of that name stays as it was.
  if (!painted || !file.commit()) {
    std::fprintf(stderr, "capture-plot: cannot write %s: %s\n", output.c_str(),
                 file.errorString().toLocal8Bit().constData());
    return kNotWritten;
  }
  std::printf("%s\n", output.c_str());
  return kDone;
}
