// tamrik-catalog: computes the catalogs for a prepared drive, to embed with -DTAMRIK_CATALOG_DIR.
#include <iostream>

#include "core/option_parser.h"
#include "core/utf8.h"
#include "maker/catalog_maker.h"
#include "platform/program_arguments.h"
#include "platform/standard_streams.h"

// Exit codes: 0 when the catalogs were written or help was asked for, 1 when making them failed, 2
// for unusable arguments.
int main(int argc, char** argv) {
    using namespace tamrik;
    platform::useBinaryStandardStreams();
    OptionSet options("tamrik-catalog", {
        {"drive", OptionKind::Text, "", "prepared drive folder (holds app/tools, models, runtime)"},
        {"out", OptionKind::Text, "", "folder to write the catalogs into"},
        {"base", OptionKind::Text, "", "catalogs to start from (default: the ones built into this program)"},
        {"accept-extra", OptionKind::Switch, "false", "also list tool files the base catalog does not expect"},
    });
    auto parsed = options.parse(platform::programArguments(argc, argv));
    // The test of parsed comes first because the text lookups need a parsed result. An option left
    // out and one given as empty text are refused alike.
    if (!parsed || parsed->text("drive").empty() || parsed->text("out").empty()) {
        // A missing drive or output folder is no parse error, so that case prints the usage alone.
        if (!parsed && !parsed.error().helpRequested) std::cerr << parsed.error().message << "\n";
        std::cerr << options.usage();
        return !parsed && parsed.error().helpRequested ? 0 : 2;
    }
    // An empty base is passed on as an empty path, which makeCatalogs takes as the built-in
    // catalogs. Progress goes to standard output, apart from the errors.
    auto made = makeCatalogs(utf8ToPath(parsed->text("drive")), utf8ToPath(parsed->text("base")),
                             utf8ToPath(parsed->text("out")), std::cout,
                             {.acceptExtra = parsed->enabled("accept-extra")});
    if (!made) {
        std::cerr << made.error().message << "\n";
        return 1;
    }
    return 0;
}
