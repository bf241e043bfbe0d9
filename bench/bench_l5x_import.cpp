// The L5X ladder import on a large controller export: 5,000 rungs of one routine and 20,000
// tags (5,000 timers with their decorated data), written once to a temporary folder.
// Targets: the whole import under 3 s, the XML reader's own parse well under 1 s. The file is
// kept under the importers' 32 MB read cap, which a 50 MB export would exceed.
// The rung text parser on 100,000 typical rungs is reported as rungs per second.
//
//   bench_l5x_import [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "core/outside_file.h"
#include "logic/exchange/l5x_import.h"
#include "logic/exchange/rll_parser.h"
#include "support/temp_dir.h"

namespace {

using namespace velquor;

// The three counts shape the generated file and are also what whole_import checks its result
// against. The benchmark names at the end spell them as text and must be changed with them.
constexpr int RUNGS = 5000;
constexpr int TIMERS = 5000;
constexpr int OTHER_TAGS = 15000;

// One rung holds contacts in series, a branch of two, a comparison, a timer with unset operands
// and an output. The timer T_ with the rung's number is the one timer_tag declares, so in the
// export each TON has its tag as long as RUNGS does not exceed TIMERS.
std::string rung_text(int i) {
    const std::string n = std::to_string(i);
    return "XIC(Start_" + n + ")XIO(Stop_" + n + ")[XIC(Auto_" + n + "),XIC(Manual_" + n + ".Run)]GRT(Level_" + n +
           ",50)TON(T_" + n + ",?,?)OTE(Out_" + n + ");";
}

// The preset appears twice, in the L5K list and in the decorated PRE member, and the two must
// agree: i = 5 gives 1005 in both. In the L5K text the first of the three closing brackets ends
// the list and the other two belong to the CDATA end.
std::string timer_tag(int i) {
    const std::string n = std::to_string(i);
    return "<Tag Name=\"T_" + n + "\" TagType=\"Base\" DataType=\"TIMER\" Constant=\"false\" ExternalAccess=\"Read/Write\">\n"
           "<Description>\n<![CDATA[Run delay of line " + n + "]]>\n</Description>\n"
           "<Data Format=\"L5K\">\n<![CDATA[[0," + std::to_string(1000 + i) + ",0]]]>\n</Data>\n"
           "<Data Format=\"Decorated\">\n<Structure DataType=\"TIMER\">\n"
           "<DataValueMember Name=\"PRE\" DataType=\"DINT\" Radix=\"Decimal\" Value=\"" + std::to_string(1000 + i) + "\"/>\n"
           "<DataValueMember Name=\"ACC\" DataType=\"DINT\" Radix=\"Decimal\" Value=\"0\"/>\n"
           "<DataValueMember Name=\"EN\" DataType=\"BOOL\" Value=\"0\"/>\n"
           "<DataValueMember Name=\"TT\" DataType=\"BOOL\" Value=\"0\"/>\n"
           "<DataValueMember Name=\"DN\" DataType=\"BOOL\" Value=\"0\"/>\n"
           "</Structure>\n</Data>\n</Tag>\n";
}

// Two of three plain tags are BOOLs; the others are DINT[80] arrays with every element decorated.
std::string plain_tag(int i) {
    const std::string n = std::to_string(i);
    const std::string head = "<Tag Name=\"Tag_" + n + "\" TagType=\"Base\" DataType=\"";
    const std::string description = "<Description>\n<![CDATA[Signal " + n + " of the filling line, cabinet " +
                                    std::to_string(i % 40) + "]]>\n</Description>\n";
    // Of the 15,000 plain tags, the 5,000 whose number divides by 3 become arrays and 10,000
    // become BOOLs.
    if (i % 3 != 0)
        return head + "BOOL\" Radix=\"Decimal\" Constant=\"false\" ExternalAccess=\"Read/Write\">\n" + description +
               "<Data Format=\"L5K\">\n<![CDATA[0]]>\n</Data>\n"
               "<Data Format=\"Decorated\">\n<DataValue DataType=\"BOOL\" Radix=\"Decimal\" Value=\"0\"/>\n</Data>\n</Tag>\n";
    std::string out = head + "DINT\" Dimensions=\"80\" Radix=\"Decimal\" Constant=\"false\" ExternalAccess=\"Read/Write\">\n" +
                      description + "<Data Format=\"Decorated\">\n<Array DataType=\"DINT\" Dimensions=\"80\" Radix=\"Decimal\">\n";
    // The product is taken before the remainder, so values stay from 0 to 996. The largest
    // product, 79 x 14,997 = 1,184,763, fits an int. These are 400,000 lines over all the arrays,
    // so more elements or tags quickly bring the file nearer to the read cap.
    for (int e = 0; e < 80; ++e) out += "<Element Index=\"[" + std::to_string(e) + "]\" Value=\"" + std::to_string(e * i % 997) + "\"/>\n";
    return out + "</Array>\n</Data>\n</Tag>\n";
}

// The program and routine names written here form the path that whole_import asks for.
std::string big_export() {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<RSLogix5000Content SchemaRevision=\"1.0\" TargetType=\"Controller\">\n"
        "<Controller Use=\"Target\" Name=\"Line\">\n<Tags>\n";
    for (int i = 0; i < TIMERS; ++i) out += timer_tag(i);
    for (int i = 0; i < OTHER_TAGS; ++i) out += plain_tag(i);
    out += "</Tags>\n<Programs>\n<Program Name=\"MainProgram\">\n<Routines>\n<Routine Name=\"MainRoutine\" Type=\"RLL\">\n"
           "<RLLContent>\n";
    // Each comment contains a line break, so the importer also meets rung comments of more than
    // one line.
    for (int i = 0; i < RUNGS; ++i)
        out += "<Rung Number=\"" + std::to_string(i) + "\" Type=\"N\">\n<Comment>\n<![CDATA[Line " + std::to_string(i) +
               " start\nwith its run delay]]>\n</Comment>\n<Text>\n<![CDATA[" + rung_text(i) + "]]>\n</Text>\n</Rung>\n";
    out += "</RLLContent>\n</Routine>\n</Routines>\n</Program>\n</Programs>\n</Controller>\n</RSLogix5000Content>\n";
    return out;
}

// The folder and the file are created on the first call and shared by the benchmarks. The folder
// is declared first because the file is written into it, and being static it outlives every use of
// the path.
const std::filesystem::path& export_path() {
    static test::TempDir dir;
    static const std::filesystem::path path = [] {
        const auto p = dir / "Line.L5X";
        test::write_file(p, big_export());
        return p;
    }();
    return path;
}

void whole_import(benchmark::State& state) {
    // Taking the path before the loop keeps generating and writing the export out of the measured
    // time.
    const auto& path = export_path();
    for (auto _ : state) {
        auto imported = l5ximport::import_rll_routine(path, "MainProgram/MainRoutine");
        // An import that dropped rungs or tags could look fast, so a wrong count marks the
        // benchmark as failed.
        if (imported.routine["rungs"].size() != RUNGS || imported.tags.size() != TIMERS + OTHER_TAGS)
            state.SkipWithError("the import lost rungs or tags");
        benchmark::DoNotOptimize(imported);
    }
    state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
}

void xml_parse_only(benchmark::State& state) {
    // The bytes are read once, outside the loop and under the importers' own size cap, so the
    // figure holds no disk time.
    const std::string bytes = read_outside_file(export_path(), MAX_IMPORT_FILE_BYTES);
    for (auto _ : state) {
        pugi::xml_document doc;
        // load_buffer parses a copy and leaves the source bytes as they were, so the same buffer
        // serves each iteration. The extra flag keeps text nodes made only of white space, such as
        // the line breaks between elements, which adds nodes to the tree.
        const auto parsed = doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default | pugi::parse_ws_pcdata);
        if (!parsed) state.SkipWithError(parsed.description());
        benchmark::DoNotOptimize(doc);
    }
}

void rung_text_parser(benchmark::State& state) {
    std::vector<std::string> rungs;
    rungs.reserve(100000);
    // The rungs are built before timing starts, since joining their strings would otherwise be
    // part of the parser's figure.
    for (int i = 0; i < 100000; ++i) rungs.push_back(rung_text(i));
    for (auto _ : state) {
        for (const std::string& text : rungs) {
            auto tree = l5ximport::_parse_rung_text(text);
            benchmark::DoNotOptimize(tree);
        }
    }
    // The count is for one iteration; this flag multiplies it by the iterations and divides by the
    // time. Passes of 0.5 s each would show 200,000 rungs per second.
    state.counters["rungs_per_s"] =
        benchmark::Counter(static_cast<double>(rungs.size()), benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(whole_import)->Name("import_rll_routine/5000_rungs_20000_tags")->Unit(benchmark::kMillisecond);
BENCHMARK(xml_parse_only)->Name("pugixml_parse/5000_rungs_20000_tags")->Unit(benchmark::kMillisecond);
BENCHMARK(rung_text_parser)->Name("parse_rung_text/100000_rungs")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
