// bench/template_bench.cc
//
// Micro-benchmark of the template engine on site/components/index.html, in two figures:
//   BM_ParseEscapeAndExecutePage  parse, contextual HTML escaping (Escape) and execution with the
//                                 escaping functions (EscaperFunctions) into a string: what a
//                                 request for the home page does (handlers/handlers.cc HandleHome),
//                                 less reading the file and writing to the connection;
//   BM_ParseAndExecutePage        parse and execution alone, without escaping, so that the cost
//                                 of escaping shows as the difference of the two.
// Beside them, the same page written for the ctemplate library (Debian's libctemplate-dev) is
// loaded from a string and expanded with a dictionary built in the iteration, without its
// template cache.
//
// Thread safety: single-threaded.

#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

#include "templating/escaper.h"
#include "templating/executor.h"
#include "templating/parser.h"

#ifdef SITESERVER_HAVE_CTEMPLATE
#include <ctemplate/template.h>
#endif

namespace {

// Reads the whole file at the path SITESERVER_PAGE, which is fixed at compile time. A file that
// cannot be opened yields an empty string and no error. Callers read the page before their timed
// loop, so disk access stays out of the figures.
std::string ReadPage() {
  std::ifstream in(SITESERVER_PAGE);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Parsing alone, and parsing with escaping, so that each stage's share of the page's cost shows.
void BM_ParsePage(benchmark::State& state) {
  const std::string page = ReadPage();
  // Only the loop is timed. The set is declared inside it, so building and destroying it both
  // count towards each iteration.
  for (auto _ : state) {
    templating::TemplateSet set;
    const base::Status status = templating::Parse("index.html", page, &set);
    if (!status.Ok()) {
      // SkipWithError marks the run as failed but does not leave a range-based loop by itself, so
      // the return has to follow it. The same pairing recurs in the benchmarks below.
      state.SkipWithError(status.Message().c_str());
      return;
    }
    // Makes the compiler treat the set as used; otherwise it could drop work whose result nobody
    // reads.
    benchmark::DoNotOptimize(set);
  }
}
// Registers the function during static initialisation. Without this line nothing would refer to
// the function and it would not run.
BENCHMARK(BM_ParsePage);

// Adds Escape to the work of BM_ParsePage and changes nothing else, so subtracting that
// benchmark's time leaves the cost of escaping the parsed set.
void BM_ParseAndEscapePage(benchmark::State& state) {
  const std::string page = ReadPage();
  for (auto _ : state) {
    templating::TemplateSet set;
    base::Status status = templating::Parse("index.html", page, &set);
    // Escape works on the parsed set, so it runs only when Parse succeeded. The one check below
    // then reports whichever stage failed first.
    if (status.Ok()) status = templating::Escape(&set, "index.html");
    if (!status.Ok()) {
      state.SkipWithError(status.Message().c_str());
      return;
    }
    benchmark::DoNotOptimize(set);
  }
}
BENCHMARK(BM_ParseAndEscapePage);

void BM_ParseAndExecutePage(benchmark::State& state) {
  const std::string page = ReadPage();
  // Lives outside the loop so that its buffer is reused: once an early iteration has grown it to
  // the page's size, later ones measure the engine and not string reallocation.
  std::string out;
  size_t bytes = 0;
  for (auto _ : state) {
    templating::TemplateSet set;
    base::Status status = templating::Parse("index.html", page, &set);
    if (!status.Ok()) {
      state.SkipWithError(status.Message().c_str());
      return;
    }
    // Drops the previous iteration's text, since the callback below only appends. Without it the
    // output would grow with every iteration and the byte count would be wrong.
    out.clear();
    // The page runs with a default-constructed Value as its data and without options, so no
    // escaping functions are supplied. Execute hands over the output in pieces, and the callback
    // copies each one into out.
    status = templating::Execute(set, "index.html", templating::Value(),
                                 [&](std::string_view piece) { out.append(piece); });
    if (!status.Ok()) {
      state.SkipWithError(status.Message().c_str());
      return;
    }
    benchmark::DoNotOptimize(out.data());
    // Overwritten each time round, so the counter below reports the size of the last iteration's
    // page and not a running total.
    bytes = out.size();
  }
  // A plain counter without rate or averaging flags, printed as it stands. It shows whether two
  // benchmarks being compared produced pages of similar size.
  state.counters["output_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ParseAndExecutePage);

// The home page's sequence: a fresh set per iteration, as each request parses and escapes the
// page anew. Without an event loop there is nothing to yield to, so no yield callback is set.
void BM_ParseEscapeAndExecutePage(benchmark::State& state) {
  const std::string page = ReadPage();
  // Set up once before the loop, because the options do not change between iterations and should
  // not be timed. Only a pointer to the function table is stored, so the table must outlive the
  // loop.
  templating::ExecuteOptions options;
  options.functions = &templating::EscaperFunctions();
  std::string out;
  size_t bytes = 0;
  for (auto _ : state) {
    templating::TemplateSet set;
    base::Status status = templating::Parse("index.html", page, &set);
    if (!status.Ok()) {
      state.SkipWithError(status.Message().c_str());
      return;
    }
    // The order matters: Escape modifies the set in place through the pointer, so it must come
    // after Parse has filled the set and before Execute reads it. It is given the same template
    // name as the other two calls.
    status = templating::Escape(&set, "index.html");
    if (!status.Ok()) {
      state.SkipWithError(status.Message().c_str());
      return;
    }
    out.clear();
    // Differs from the call in BM_ParseAndExecutePage only in the final options argument, which
    // carries the escaping functions.
    status = templating::Execute(set, "index.html", templating::Value(),
                                 [&](std::string_view piece) { out.append(piece); }, options);
    if (!status.Ok()) {
      state.SkipWithError(status.Message().c_str());
      return;
    }
    benchmark::DoNotOptimize(out.data());
    bytes = out.size();
  }
  state.counters["output_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ParseEscapeAndExecutePage);

#ifdef SITESERVER_HAVE_CTEMPLATE

// The same page in ctemplate markup: the loops are sections filled from the dictionary.
constexpr char kPeerPage[] = R"(<!DOCTYPE html>
<html lang="en">
<head>
  <meta charset="utf-8">
  <meta name="viewport" content="width=device-width, initial-scale=1">
  <meta name="description" content="{{TAGLINE}}">
  <title>{{SITE}} &middot; version {{VERSION}}</title>
  <link rel="stylesheet" href="/assets/css/site.css">
  <style>
    body { font-family: system-ui, sans-serif; margin: 0; color: #1d2330; background: #fafbfc; }
    header, main, footer { max-width: 56rem; margin: 0 auto; padding: 1rem 1.5rem; }
    .nav { display: flex; gap: 1rem; list-style: none; padding: 0; }
    .nav-item.active a { font-weight: 600; text-decoration: underline; }
    .cards { display: grid; grid-template-columns: repeat(auto-fill, minmax(14rem, 1fr)); gap: 1rem; }
    .card { border: 1px solid #d8dde6; border-radius: 0.5rem; padding: 0.75rem 1rem; background: #fff; }
    .muted { color: #687083; }
    table { border-collapse: collapse; width: 100%; }
    td, th { border-bottom: 1px solid #e3e7ee; padding: 0.4rem 0.6rem; text-align: left; }
  </style>
</head>
<body>
<header>
  <h1>{{SITE}}</h1>
  <p class="muted">{{TAGLINE}}.</p>
  <nav aria-label="Main">
    <ul class="nav">{{#NAV}}<li class="nav-item{{#ACTIVE}} active{{/ACTIVE}}">{{NAME}}</li>{{/NAV}}
    </ul>
  </nav>
</header>
<main>
  <section class="greeting">{{#USER}}
    <p>Welcome back, {{NAME}}.</p>{{/USER}}{{#ANONYMOUS}}
    <p>Welcome, visitor. You are seeing release {{RELEASE}} of the server.</p>{{/ANONYMOUS}}
  </section>

  <section class="status">
    <h2>Status</h2>{{#IDLE}}
    <p class="ok">The server is idle.</p>{{/IDLE}}{{#BUSY}}
    <p class="ok">The server is busy: {{LOAD}}% of its workers are in use.</p>{{/BUSY}}
    <table>
      <thead><tr><th>Measure</th><th>Value</th></tr></thead>
      <tbody>
        <tr><td>Version</td><td>{{VERSION}}.{{PATCH}}</td></tr>
        <tr><td>Release</td><td>{{RELEASE}}</td></tr>
        <tr><td>Name length</td><td>{{SITE_LENGTH}} characters</td></tr>
        <tr><td>Initial</td><td>{{INITIAL}}</td></tr>
        <tr><td>Short name</td><td>{{SHORT_NAME}}</td></tr>
        <tr><td>Hex of 255</td><td>{{HEX}}</td></tr>
        <tr><td>Binary of 10</td><td>{{BINARY}}</td></tr>
        <tr><td>Octal of 8</td><td>{{OCTAL}}</td></tr>
        <tr><td>One million</td><td>{{MILLION}}</td></tr>
        <tr><td>Ratio</td><td>{{RATIO}}</td></tr>
        <tr><td>Data</td><td>{{DATA}}</td></tr>
      </tbody>
    </table>
  </section>

  <section class="features">
    <h2>What it does</h2>
    <div class="cards">{{#CARD}}
      <article class="card">
  <h3>{{TITLE}}</h3>
  <p>Section "{{TITLE}}" describes one part of the server.</p>
</article>{{/CARD}}
    </div>
  </section>

  <section class="numbers">
    <h2>Counting</h2>
    <ol>{{#ITEM}}
      <li class="{{CLASS}}">Item {{NUMBER}}{{#ODD}} (odd one){{/ODD}}</li>{{/ITEM}}
    </ol>
  </section>

  <section class="pages">
    <h2>Pages</h2>
    <p>{{#PAGE}}
      <a class="page" href="/search?page={{NUMBER}}">Page {{NUMBER}}</a>{{/PAGE}}
    </p>
  </section>

  <section class="releases">
    <h2>Releases</h2>
    <table>
      <thead><tr><th>Version</th><th>Highlights</th><th>State</th></tr></thead>
      <tbody>{{#RELEASE_ROW}}
      <tr>
        <td>{{VERSION}}</td>
        <td>{{HIGHLIGHT}}</td>
        <td class="{{STATE_CLASS}}">{{STATE}}</td>
      </tr>{{/RELEASE_ROW}}
      </tbody>
    </table>
    <p class="muted">{{RELEASE_COUNT}} releases so far; the next is {{NEXT}}.</p>
  </section>

  <section class="limits">
    <h2>Limits</h2>
    <ul>
      <li>Request head: at most {{HEAD_KIB}} KiB.</li>
      <li>Template depth: {{DEPTH}} nested invocations.</li>
      <li>Nesting inside a template: {{NESTING}} levels.</li>
      <li>Idle timeout: {{TIMEOUT}} seconds; a kibibyte is {{KIB}} bytes.</li>
      <li>Largest file served from memory: {{LARGEST}} bytes.</li>
      <li>Character of the letter A: {{CHAR_CODE}}, as text: {{CHAR}}, quoted: {{CHAR_QUOTED}}.</li>{{#BINARY_SIZES}}
      <li>Sizes are binary: {{VALUE}}.</li>{{/BINARY_SIZES}}
    </ul>
  </section>

  {{#NOTICE}}
  <aside class="notice">
    <p>This is version {{VERSION}} of the page; {{AGE}}.</p>
    <p>{{BUILT}} {{EACH}}
</p>
  </aside>{{/NOTICE}}

  <section class="how">
    <h2>How a request is answered</h2>
    <p>
      A worker reads the request head, finds the handler for its path and, for this page,
      runs the template from <code>site/components/index.html</code>. Each piece of output
      goes to the connection as soon as it is produced{{#STREAMING}}, and a long page
      lets other connections run between its parts{{/STREAMING}}. The page has {{SECTIONS}} sections and {{FEATURED}} featured cards.
    </p>
  </section>

  <section class="faq">
    <h2>Questions</h2>
    <dl>
      <dt>Is it fast?</dt>
      <dd>{{#FAST}}Yes: the page is rendered in microseconds.{{/FAST}}</dd>
      <dt>What does it need?</dt>
      <dd>{{NEEDS}} and the standard library.</dd>
      <dt>Does it escape output?</dt>
      <dd>{{ESCAPED:h}}</dd>
      <dt>Where is the code?</dt>
      <dd>In {{PATH}} of the repository.</dd>
    </dl>
  </section>
</main>
<footer>
  <ul class="footer-links">
    <li><a href="/about">About</a></li>
    <li><a href="/assets/hello.txt">A plain file</a></li>
    <li><a href="/status">Status</a></li>
  </ul>
  <p class="muted">{{SITE}}, version {{VERSION}}. {{UPTIME}}. Thanks for visiting.</p>
</footer>
</body>
</html>
)";

// Supplies the values for the markers in kPeerPage, which has no expressions or loops of its own:
// each repeated block needs one AddSectionDictionary call per repetition, in output order. USER
// and IDLE are deliberately absent from the dictionary, and ctemplate omits a section that was
// never added or shown. A marker added to the page needs a matching entry here, because ctemplate
// expands an unset variable to nothing.
void FillPeerDictionary(ctemplate::TemplateDictionary* dict) {
  const char* kSite = "Site server";
  dict->SetValue("SITE", kSite);
  dict->SetValue("TAGLINE", "A small web server for one site, written in C++20");
  dict->SetIntValue("VERSION", 3);
  dict->SetValue("RELEASE", "1.25");
  const char* kNav[] = {"Home", "Documentation", "Downloads", "Contact"};
  for (const char* name : kNav) {
    ctemplate::TemplateDictionary* item = dict->AddSectionDictionary("NAV");
    item->SetValue("NAME", name);
    // The comparison goes through string_view so that it compares text and not pointers.
    // ShowSection acts on this item's own dictionary, so only the Home entry gets the extra class.
    if (std::string_view(name) == "Home") item->ShowSection("ACTIVE");
  }
  dict->AddSectionDictionary("ANONYMOUS")->SetValue("RELEASE", "1.25");
  dict->AddSectionDictionary("BUSY")->SetIntValue("LOAD", 42);
  // Pads to two digits, giving "07", so the version cell reads "3.07".
  dict->SetFormattedValue("PATCH", "%02d", 7);
  // "Site server" has 11 characters. The two lines after this take their text from the same
  // string: its first character gives "S" and its first four give "Site".
  dict->SetIntValue("SITE_LENGTH", static_cast<long>(std::string_view(kSite).size()));
  dict->SetValue("INITIAL", std::string(1, kSite[0]));
  dict->SetValue("SHORT_NAME", std::string(kSite, 4));
  // The # flag adds the prefix, so 255 becomes "0xff". The octal value below has no such flag, so
  // 8 becomes "10".
  dict->SetFormattedValue("HEX", "%#x", 255);
  dict->SetValue("BINARY", "1010");
  dict->SetFormattedValue("OCTAL", "%o", 8);
  dict->SetIntValue("MILLION", 1000000);
  // Three decimals in scientific notation: 12345.678 becomes "1.235e+04", the last digit being
  // rounded up.
  dict->SetFormattedValue("RATIO", "%.3e", 12345.678);
  dict->SetValue("DATA", "none");
  const char* kCards[] = {"Request parsing", "Static files", "Templates", "Fibers"};
  for (const char* title : kCards) dict->AddSectionDictionary("CARD")->SetValue("TITLE", title);
  for (int n = 0; n < 12; ++n) {
    // Leaves out three of the twelve numbers, so the list has nine items: 0, 1, 2, 4, 6, 8, 9, 10
    // and 11.
    if (n == 3 || n == 5 || n == 7) continue;
    ctemplate::TemplateDictionary* item = dict->AddSectionDictionary("ITEM");
    // The ends are recognised by value, 0 and 11, so changing the loop's bound means changing the
    // 11 here as well. The seven items between them get "middle".
    item->SetValue("CLASS", n == 0 ? "first" : n == 11 ? "last" : "middle");
    // Width two pads with a space, so 4 is printed as " 4" while 10 fills the field.
    item->SetFormattedValue("NUMBER", "%2d", n);
    if (n == 1 || n == 11) item->ShowSection("ODD");
  }
  for (int page = 0; page < 5; ++page)
    dict->AddSectionDictionary("PAGE")->SetIntValue("NUMBER", page);
  const char* kHighlights[] = {"First release", "Keep-alive and pipelining",
                               "Static files with ranges", "Templates rendered per request"};
  // Builds the rows 3.0 to 3.3. minor also indexes kHighlights, so the bound must not exceed its
  // four entries. Only the last row, minor 3, is "new" and "current". RELEASE_COUNT and NEXT below
  // are literals that have to be kept in step with this bound.
  for (int minor = 0; minor < 4; ++minor) {
    ctemplate::TemplateDictionary* row = dict->AddSectionDictionary("RELEASE_ROW");
    // Set on the row's own dictionary, so inside the table this value takes precedence over the
    // page-wide VERSION of 3.
    row->SetFormattedValue("VERSION", "%d.%d", 3, minor);
    row->SetValue("HIGHLIGHT", kHighlights[minor]);
    row->SetValue("STATE_CLASS", minor < 3 ? "old" : "new");
    row->SetValue("STATE", minor < 3 ? "maintained" : "current");
  }
  dict->SetIntValue("RELEASE_COUNT", 4);
  dict->SetFormattedValue("NEXT", "%d.%d", 3, 4);
  dict->SetIntValue("HEAD_KIB", 8);
  dict->SetIntValue("DEPTH", 100000);
  dict->SetIntValue("NESTING", 16);
  dict->SetFormattedValue("TIMEOUT", "%.1f", 30.0);
  dict->SetIntValue("KIB", 1024);
  // 0x100000 is 1048576, and the page shows it in decimal.
  dict->SetIntValue("LARGEST", 0x100000);
  // The character is converted to an integer, so the page shows its code, 65, while CHAR below
  // shows the letter.
  dict->SetIntValue("CHAR_CODE", 'A');
  dict->SetValue("CHAR", "A");
  dict->SetValue("CHAR_QUOTED", "'A'");
  dict->AddSectionDictionary("BINARY_SIZES")->SetValue("VALUE", "true");
  ctemplate::TemplateDictionary* notice = dict->AddSectionDictionary("NOTICE");
  notice->SetIntValue("VERSION", 3);
  notice->SetValue("AGE", "a recent one");
  notice->SetValue("BUILT", "Built from a template.");
  notice->SetValue("EACH", "Each part is rendered on request.\n");
  // Shows a section once without giving it values of its own, which is enough for a block of fixed
  // text. FAST below is handled the same way.
  dict->ShowSection("STREAMING");
  dict->SetIntValue("SECTIONS", 6);
  dict->SetIntValue("FEATURED", 4);
  dict->ShowSection("FAST");
  dict->SetValue("NEEDS", "A C++20 compiler");
  // Holds raw markup characters on purpose: its marker is the only one in the page with a
  // modifier, :h, which makes ctemplate escape the value for HTML during expansion. The < comes
  // out as &lt; and the & as &amp;.
  dict->SetValue("ESCAPED", "Text such as <b> & \"quotes\" is shown as written.");
  dict->SetValue("PATH", "server/ handlers/ reactor/");
  // The doubled percent sign prints one, giving "Uptime 100%".
  dict->SetFormattedValue("UPTIME", "%s %d%%", "Uptime", 100);
}

// Times the whole cycle for ctemplate: parsing the markup, filling the dictionary, expanding, and
// freeing both objects. The dictionary work belongs to the measured time, which matters when
// setting this figure beside those of the template engine.
void BM_CtemplateLoadAndExpandPage(benchmark::State& state) {
  std::string out;
  size_t bytes = 0;
  for (auto _ : state) {
    // Parses straight from memory and returns an object the caller owns, so each iteration parses
    // anew. The length leaves out the literal's terminating NUL, and DO_NOT_STRIP keeps the page's
    // whitespace in the output.
    ctemplate::Template* tpl = ctemplate::Template::StringToTemplate(
        kPeerPage, sizeof kPeerPage - 1, ctemplate::DO_NOT_STRIP);
    if (tpl == nullptr) {
      state.SkipWithError("ctemplate failed to load the page");
      return;
    }
    ctemplate::TemplateDictionary dict("index");
    FillPeerDictionary(&dict);
    // Expand appends to the string, so the previous page has to be removed first; the capacity
    // stays for reuse.
    out.clear();
    tpl->Expand(&out, &dict);
    // Balances StringToTemplate above; without it each iteration would leak one parsed template.
    delete tpl;
    benchmark::DoNotOptimize(out.data());
    bytes = out.size();
  }
  state.counters["output_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_CtemplateLoadAndExpandPage);

#endif  // SITESERVER_HAVE_CTEMPLATE

}  // namespace

// Defines main, which parses the benchmark flags and runs what the BENCHMARK lines registered.
BENCHMARK_MAIN();
