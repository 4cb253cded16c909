// orderbridge-sim: the loopback stand-in for every outside peer of orderbridge.
//
//   orderbridge-sim --port 0 [--data DIR | --seed N --shops K --days D --trades-per-day T]
//                   [--relay-key-file F] [--fault FAULT]... [--write-data DIR] ...
//
// Prints one line with its base URL when it is ready and stops cleanly on SIGTERM.
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "core/crypto.h"
#include "core/text.h"
#include "tools/sim/faults.h"
#include "tools/sim/generator.h"
#include "tools/sim/server.h"
#include "tools/sim/world.h"

namespace {

// Printed on --help and appended to the unknown-option message. The ranges and defaults are plain
// text here, so a change in the parser or in GeneratorOptions has to be repeated.
const char kUsage[] =
    "usage: orderbridge-sim [options]\n"
    "  --port N               port on 127.0.0.1 (0 = any free port; default 0)\n"
    "  --data DIR             serve DIR/world.json instead of generated data\n"
    "  --seed N               generator seed (default 1)\n"
    "  --shops K              shops per platform (default 1)\n"
    "  --days D               days of trades before the anchor (default 3)\n"
    "  --trades-per-day T     trades per shop and day (default 20)\n"
    "  --platforms LIST       platform codes, comma-separated (default all:\n"
    "                         taobao,tmall,jd,pdd,suning,vip,vipmp,gome,webshop)\n"
    "  --anchor TIME          the generator's now, \"yyyy-MM-dd HH:mm:ss\" China time\n"
    "                         (default: the current minute; give it for repeatable data)\n"
    "  --no-sign-texts        keep expiry and time-out sign texts out of buyer notes\n"
    "  --no-hostile           plain texts only\n"
    "  --write-data DIR       write the world to DIR/world.json before serving\n"
    "  --relay-key-file F     the shared relay key (first line of F); default: random\n"
    "  --fault FAULT          a fault for the whole run, e.g. http500,peer=taobao,count=2\n"
    "  --clock TIME           start of the simulator's clock (default: now)\n"
    "  --frozen-clock         the clock stands still until moved by POST /_sim/clock\n"
    "  --no-timestamp-check   accept signed timestamps however far from the clocks\n"
    "  --threads N            request threads (default 64)\n";

// Returns the exit code so that main can write `return Fail(...)`. Messages go to stderr because
// stdout carries the base URL line.
int Fail(const std::string& message) {
  std::cerr << "orderbridge-sim: " << message << "\n";
  return 2;
}

// Accepts a whole decimal number within [lo, hi]; "12x" fails because parsing stops at the x.
// Overflow makes strtoll return its largest value, which lies above every limit used here and so
// fails the range test. On failure `out` keeps its old value.
bool ToInt(const std::string& text, long long lo, long long hi, long long* out) {
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || v < lo || v > hi) return false;
  *out = v;
  return true;
}

// Carries the stop request from the signal handler to main, which sleeps on the read end. It is
// global because a handler receives no context of its own.
int g_stop_pipe[2] = {-1, -1};

// Only writes a byte, since write is among the few calls allowed in a signal handler; stopping the
// server takes locks and memory and is left to main.
void OnStopSignal(int) {
  char byte = 1;
  ssize_t n = write(g_stop_pipe[1], &byte, 1);
  (void)n;
}

// Twelve characters from a printable set without spaces, so the result meets the same rules as a
// key read from a file. The -1 leaves out the literal's closing zero byte.
std::string RandomRelayKey() {
  static const char kChars[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!#$%*+-=?@^_~";
  std::string key;
  for (int i = 0; i < 12; ++i) key += kChars[ob::RandomBelow(sizeof kChars - 1)];
  return key;
}

}  // namespace

// Parses the options, builds the world, settles key and clock, installs the signal handling and
// then serves until a stop byte arrives. Returns 0 after --help or a clean stop and 2 on any
// failure.
int main(int argc, char** argv) {
  using namespace ob::sim;
  // Request threads are many so that a held answer never holds up another; each would keep
  // a malloc arena of its own (tens of MB apiece) without this cap.
  mallopt(M_ARENA_MAX, 2);
  std::vector<std::string> args(argv + 1, argv + argc);
  long long port = 0;
  std::string data_dir, write_dir, key_file;
  GeneratorOptions gen;
  std::vector<std::string> fault_lines;
  std::optional<int64_t> anchor, clock_start;
  bool frozen = false, timestamp_check = true;
  long long threads = 64;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument as the option's value and moves `i` onto it, so the loop does not
    // read it as an option. It returns false when the option is the last argument.
    auto value = [&](std::string* out) {
      if (i + 1 >= args.size()) return false;
      *out = args[++i];
      return true;
    };
    std::string v;
    long long n = 0;
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (a == "--port") {
      if (!value(&v) || !ToInt(v, 0, 65535, &port)) return Fail("--port needs 0..65535");
    } else if (a == "--data") {
      if (!value(&data_dir)) return Fail("--data needs a directory");
    } else if (a == "--write-data") {
      if (!value(&write_dir)) return Fail("--write-data needs a directory");
    } else if (a == "--seed") {
      if (!value(&v) || !ToInt(v, 0, (1LL << 62), &n)) return Fail("--seed needs a number");
      gen.seed = static_cast<uint64_t>(n);
    } else if (a == "--shops") {
      if (!value(&v) || !ToInt(v, 0, 50, &n)) return Fail("--shops needs 0..50");
      gen.shops = static_cast<int>(n);
    } else if (a == "--days") {
      if (!value(&v) || !ToInt(v, 0, 400, &n)) return Fail("--days needs 0..400");
      gen.days = static_cast<int>(n);
    } else if (a == "--trades-per-day") {
      if (!value(&v) || !ToInt(v, 0, 100000, &n)) return Fail("--trades-per-day needs 0..100000");
      gen.trades_per_day = static_cast<int>(n);
    } else if (a == "--platforms") {
      if (!value(&v)) return Fail("--platforms needs a list");
      size_t pos = 0;
      // Blank pieces are skipped, so "jd, ,pdd" gives two codes. Repeating the option adds to the
      // list, and a list left empty means every platform.
      while (pos <= v.size()) {
        size_t c = v.find(',', pos);
        if (c == std::string::npos) c = v.size();
        std::string p = ob::Trim(v.substr(pos, c - pos));
        if (!p.empty()) gen.platforms.push_back(p);
        pos = c + 1;
      }
    } else if (a == "--anchor" || a == "--clock") {
      if (!value(&v)) return Fail(a + " needs \"yyyy-MM-dd HH:mm:ss\"");
      auto t = TryParseSimTime(v);
      if (!t) return Fail(a + " needs \"yyyy-MM-dd HH:mm:ss\"");
      (a == "--anchor" ? anchor : clock_start) = *t;
    } else if (a == "--no-sign-texts") {
      gen.sign_texts = false;
    } else if (a == "--no-hostile") {
      gen.hostile = false;
    } else if (a == "--relay-key-file") {
      if (!value(&key_file)) return Fail("--relay-key-file needs a file");
    } else if (a == "--fault") {
      if (!value(&v)) return Fail("--fault needs a fault line");
      // Only collected here; parsing happens inside the try block below, where a thrown error
      // becomes a normal failure message.
      fault_lines.push_back(v);
    } else if (a == "--frozen-clock") {
      frozen = true;
    } else if (a == "--no-timestamp-check") {
      timestamp_check = false;
    } else if (a == "--threads") {
      if (!value(&v) || !ToInt(v, 4, 1024, &threads)) return Fail("--threads needs 4..1024");
    } else {
      return Fail("unknown option " + a + "\n" + kUsage);
    }
  }

  // Read once, so the default anchor and the default clock start come from the same moment.
  const int64_t real_now = static_cast<int64_t>(std::time(nullptr));
  ServerOptions options;
  options.seed = gen.seed;
  options.threads = static_cast<int>(threads);
  try {
    if (!data_dir.empty()) {
      // Loaded data replaces generation entirely; of the generator's options only the seed still
      // has an effect, through ServerOptions.
      options.world = LoadWorld(data_dir);
    } else {
      // Rounds down to the full minute: 125 seconds becomes 120.
      gen.anchor = anchor.value_or(real_now / 60 * 60);
      options.world = Generate(gen);
    }
    // What reading and generating left behind goes back to the system before serving.
    malloc_trim(0);
    // Set after loading, to override what the data says, and before saving, so a written world
    // carries the setting too.
    if (!timestamp_check) options.world.settings["timestamp_skew_seconds"] = 0;
    if (!write_dir.empty()) SaveWorld(options.world, write_dir);
    for (const std::string& line : fault_lines) options.faults.push_back(ParseFaultLine(line));
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  if (!key_file.empty()) {
    std::ifstream in(key_file, std::ios::binary);
    std::string line;
    // An empty file fails here as well, because there is no line to read.
    if (!in || !std::getline(in, line)) return Fail("cannot read the relay key file");
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    // The check sees the line without its trailing CR or LF, so a file with Windows line ends
    // works. Codes 33 to 126 are allowed, which excludes the space.
    bool printable = !line.empty() && line.size() <= 32;
    for (unsigned char c : line) printable = printable && c > 32 && c < 127;
    if (!printable) return Fail("the relay key must be 1 to 32 printable ASCII characters");
    options.relay_key = line;
  } else {
    options.relay_key = RandomRelayKey();
  }
  // The clock starts where the data is anchored, or at the real time when nothing anchors it.
  const bool anchored = anchor.has_value() || (!data_dir.empty() && options.world.anchor != 0);
  // --clock wins over everything. Generated data without --anchor starts at the real time and not
  // at the rounded minute it was built for, so the clock is up to 59 seconds past the anchor.
  options.clock_start = clock_start.value_or(anchored ? options.world.anchor : real_now);
  options.clock_frozen = frozen;

  // A handler rather than a blocked mask: runtime threads started before main (the
  // sanitizers') would otherwise take the signal with its default action.
  if (pipe(g_stop_pipe) != 0) return Fail("pipe failed");
  // The pipe has to exist before the handlers do, or an early signal would write to descriptor -1
  // and be lost.
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  // Lets many interrupted system calls resume, so a signal landing on a request thread does not
  // surface there as an error.
  sa.sa_flags = SA_RESTART;
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaction(s, &sa, nullptr);
  // Without this, writing to a connection that the client has closed would end the whole process.
  std::signal(SIGPIPE, SIG_IGN);

  int bound = -1;
  std::unique_ptr<SimServer> server;
  try {
    server = std::make_unique<SimServer>(std::move(options));
    // With port 0 the system chooses the port, so the base URL is printed only after this call.
    // `options` has been moved from and must not be read again.
    bound = server->Start(static_cast<int>(port));
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  if (bound < 0) return Fail("cannot listen on 127.0.0.1:" + std::to_string(port));
  std::printf("orderbridge-sim listening on %s\n", server->BaseUrl().c_str());
  // stdout is block-buffered when it is a pipe, so a parent process waiting for the line would not
  // get it without the flush.
  std::fflush(stdout);

  char byte = 0;
  // Sleeps until the handler writes its byte; a read broken off by a signal is simply repeated.
  while (read(g_stop_pipe[0], &byte, 1) < 0 && errno == EINTR) {
  }
  server->Stop();
  return 0;
}
