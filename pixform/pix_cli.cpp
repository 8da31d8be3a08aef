/*
 * Turns the command line into one conversion run and its exit status. The arguments go through a
 * table of handlers that fill one options record, and a handler can end the run by returning a
 * status. The palettes are then built according to the monochrome option, because the conversions
 * read them, and control goes to the reverse or the forward conversion. Both fill a screen, refuse
 * an output that is the input file itself, and report failure with status 1.
 */
#include "pix_cli.hpp"

#include "gfx_file.hpp"
#include "pix_color.hpp"
#include "pix_convert.hpp"
#include "pix_quality.hpp"
#include "tgx_file.hpp"

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

namespace {

constexpr const char* SYNTAX[] = {
    "\nCommand Syntax:\n\n",
    "  pixform [-d][-b][-g][-q][-w sx,sy,wx,wy] inputfile [-o outputfile]\n\n",
    "    inputfile   Windows bitmap file\n",
    "    -d          enable debug mode\n",
    "    -o          specify output file name\n",
    "    -b          create a .bmp from a Torva graphic file\n",
    "    -m          write a monochrom bitmap\n",
    "    -g          write an old uncompressed .gfx file\n",
    "    -w          set output window for .tgx file\n",
    "    -c1         assume input bmp file has 16 colors\n",
    "    -c2         dither input file to get a higher color resolution\n",
    "    -q          high quality: best colour pair per 8 pixels, error diffusion\n",
    "    -dpng       debug mode with .png pictures\n",
    "    -b -o x.png create a .png from a Torva graphic file\n",
};

constexpr const char* TGX_NOTE[] = {
    "\nNOTE:\n",
    "This tool creates the new compressed .tgx-files by default.\n",
    "If you are using an old Torva Kernel ROM or an old version\n",
    "of the view-tool you must create .gfx-files (use option -g)\n",
};

struct pix_options {
    bool reverse = false;
    bool debug = false;
    bool gfx = false;
    bool mono = false;
    bool cells_only = false;   // -c1: no dither
    bool dither_only = false;  // -c2: no cell fit
    bool quality = false;      // -q: the high-quality conversion instead of both
    bool debug_png = false;    // -dpng: debug pictures as PNG files
    std::optional<std::string> output;
    std::optional<std::string> input;
    std::optional<std::string> unknown;  // the first unknown option seen
    int sx = 0, sy = 0, wx = PIX_SCREEN_WIDTH, wy = PIX_SCREEN_HEIGHT;
};

// The arguments and the position of the one being read.
struct pix_args {
    std::vector<std::string_view> list;
    std::size_t at = 0;
    // Moves on to the next argument, so the loop in parse_arguments skips a value that its option
    // has taken. At the end of the list the position stays where it is.
    const std::string_view* following() {
        return at + 1 < list.size() ? &list[++at] : nullptr;
    }
};

// An option handler returns nothing to go on, or the exit status to stop with.
using pix_handler = std::optional<int> (*)(pix_options&, pix_args&);

// The filled result is also the stop signal for parse_arguments, so a handler can report an error
// and stop in one return.
std::optional<int> fail(const char* message) {
    std::fputs(message, stdout);
    return 1;
}

std::optional<int> show_syntax(pix_options&, pix_args&) {
    for (const char* line : SYNTAX) std::fputs(line, stdout);
    return 0;
}

// The member is a template argument, so each flag gets its own function with the signature of
// pix_handler.
template <bool pix_options::*flag>
std::optional<int> set_flag(pix_options& o, pix_args&) {
    o.*flag = true;
    return std::nullopt;
}

// "-d", or "-dpng" for debug pictures in PNG files.
std::optional<int> set_debug(pix_options& o, pix_args& a) {
    std::string format(a.list[a.at].substr(2));
    for (char& c : format) c = char(std::tolower(static_cast<unsigned char>(c)));
    o.debug = true;
    // Once on, PNG stays on: a later plain "-d" does not switch back to BMP.
    o.debug_png = o.debug_png || format == "png";
    return std::nullopt;
}

std::optional<int> set_colors(pix_options& o, pix_args& a) {
    std::string_view arg = a.list[a.at];
    // The digit has to be attached, so "-c 1" fails like a bare "-c"; characters after the digit
    // are ignored.
    char mode = arg.size() > 2 ? arg[2] : '\0';
    if (mode != '1' && mode != '2') return fail("Error in parameter '-c'\n");
    (mode == '1' ? o.cells_only : o.dither_only) = true;
    return std::nullopt;
}

std::optional<int> set_output(pix_options& o, pix_args& a) {
    // The next argument is taken as the name even if it begins with '-'.
    const std::string_view* name = a.following();
    if (!name) return fail("Error in parameter '-o'\n");
    o.output = std::string(*name);
    return std::nullopt;
}

// Reads "%i,%i,%i,%i": four integers, each decimal, 0x hexadecimal or
// leading-0 octal, separated by commas; anything after the fourth is ignored.
std::optional<std::array<long, 4>> parse_window(const std::string& text) {
    std::array<long, 4> values{};
    const char* at = text.c_str();
    for (std::size_t i = 0; i < values.size(); ++i) {
        // No comma is expected before the first number. If the text ends early, the terminating
        // null fails this comparison, so "0,0,8" gives no result.
        if (i > 0 && *at++ != ',') return std::nullopt;
        char* end = nullptr;
        errno = 0;
        // Base 0 lets the prefix choose the base: "0x10,010,16,8" gives 16, 8, 16 and 8. A number
        // too large for long comes back as the limit of long, which set_window rejects.
        values[i] = std::strtol(at, &end, 0);
        if (end == at) return std::nullopt;
        at = end;
    }
    return values;
}

std::optional<int> set_window(pix_options& o, pix_args& a) {
    const std::string_view* text = a.following();
    auto w = text ? parse_window(std::string(*text)) : std::nullopt;
    if (!w) return fail("Error in parameter '-w'\n");
    const auto [sx, sy, wx, wy] = *w;
    // Each value is held to the screen size before the sums are formed, so the sums cannot
    // overflow. A window may touch the right and bottom edges, and a width or height of 0 passes.
    bool inside = sx >= 0 && sy >= 0 && wx >= 0 && wy >= 0 && sx <= PIX_SCREEN_WIDTH && wx <= PIX_SCREEN_WIDTH &&
                  sy <= PIX_SCREEN_HEIGHT && wy <= PIX_SCREEN_HEIGHT && sx + wx <= PIX_SCREEN_WIDTH &&
                  sy + wy <= PIX_SCREEN_HEIGHT;
    if (!inside) return fail("Error in parameter -w, illegal coordinates\n");
    o.sx = int(sx), o.sy = int(sy), o.wx = int(wx), o.wy = int(wy);
    return std::nullopt;
}

struct pix_option {
    char letter;
    pix_handler handle;
};

// The argument's letter is lowered before the lookup, so entries must be in lower case. Only the
// second character of an argument selects the entry: "-output" is handled as -o.
constexpr pix_option OPTIONS[] = {
    {'?', show_syntax},
    {'h', show_syntax},
    {'b', set_flag<&pix_options::reverse>},
    {'c', set_colors},
    {'d', set_debug},
    {'g', set_flag<&pix_options::gfx>},
    {'m', set_flag<&pix_options::mono>},
    {'o', set_output},
    {'q', set_flag<&pix_options::quality>},
    {'w', set_window},
};

// Reads the arguments into `o`; returns the exit status if the program stops.
std::optional<int> parse_arguments(pix_options& o, pix_args& a) {
    for (; a.at < a.list.size(); ++a.at) {
        std::string_view arg = a.list[a.at];
        if (!pix_is_option(arg)) {
            if (o.input) {
                std::printf("unexpected parameter: %.*s\n", int(arg.size()), arg.data());
                return 1;
            }
            o.input = std::string(arg);
            continue;
        }
        // The cast is needed because tolower is undefined for negative char values. A lone "-"
        // yields a null character, which matches no entry and so counts as unknown.
        char letter = char(std::tolower(static_cast<unsigned char>(arg.size() > 1 ? arg[1] : '\0')));
        const pix_option* option = nullptr;
        for (const pix_option& candidate : OPTIONS)
            if (candidate.letter == letter) option = &candidate;
        if (!option) {
            // Unknown options are only noted here, so a later -h still prints the syntax and
            // returns 0.
            if (!o.unknown) o.unknown = std::string(arg);
            continue;
        }
        if (auto stop = option->handle(o, a)) return stop;
    }
    if (o.unknown) {
        std::printf("unexpected parameter: %s\n", o.unknown->c_str());
        return 1;
    }
    if (!o.input) return fail("Missing filename\n");
    return std::nullopt;
}

int write_failed(const std::string& name) {
    std::printf("Failed to write file '%s'\n", name.c_str());
    return 1;
}

// Whether `output` names the input file itself, which must not be replaced
// by what was made of it.
bool is_input(const std::string& output, const std::string& input) {
    // The files are compared, not the spelling of their names, so "a.bmp" and "./a.bmp" match. If
    // the output does not exist yet, the result is false and writing can go on.
    std::error_code ec;
    return std::filesystem::equivalent(output, input, ec);
}

int convert_back(const pix_options& o) {
    const std::string& input = *o.input;
    pix_screen screen;
    // A damaged .tgx ends the run, while any other failure gives the file a second try as .gfx.
    int read = tgx_read(input, screen);
    if (read == TGX_DAMAGED) {
        std::printf("Unsupported graphic format: %s\n", input.c_str());
        return 1;
    }
    if (read != TGX_OK && gfx_read(screen, input) != 0) {
        std::printf("Failed to read Torva graphic file '%s'\n", input.c_str());
        return 1;
    }
    // A PNG name is taken as it is; any other gets the BMP extension.
    const std::string output = o.output && pix_is_png_name(*o.output)
                                   ? *o.output
                                   : pix_replace_extension(o.output.value_or(input), ".bmp");
    // Only the attributes are replaced; the bitmap keeps its bits, whatever colours they showed
    // before.
    if (o.mono) screen.attr.fill(PIX_MONO_ATTR);
    if (is_input(output, input) || pix_render_file(screen, output) != 0) return write_failed(output);
    return 0;
}

// Takes the options by value because the window may be replaced by the fitted size below.
int convert_forward(pix_options o) {
    const std::string& input = *o.input;
    pix_picture picture;
    pix_fitted fitted;
    if (pix_load(input, picture) != 0 || pix_fit_halve(std::move(picture), fitted) != 0) {
        std::printf("Failed to read the bitmap file (%s)!\n", input.c_str());
        return 1;
    }
    // A window still at its default shrinks to the fitted picture, so the cell conversion and
    // tgx_write get the picture's size. Asking for the full screen with -w has the same effect.
    if (o.sx == 0 && o.sy == 0 && o.wx == PIX_SCREEN_WIDTH && o.wy == PIX_SCREEN_HEIGHT)
        o.wx = fitted.width, o.wy = fitted.height;

    // Returns true to carry on, also when debugging is off, so callers stop only on a failed write
    // or a name that is the input. For pic.bmp the suffix "_1" gives pic_1.bmp, or pic_1.png with
    // -dpng.
    auto debug_file = [&](const char* suffix, auto write) {
        if (!o.debug) return true;
        std::string name = pix_replace_extension(input, std::string(suffix) + (o.debug_png ? ".png" : ".bmp"));
        if (!is_input(name, input) && write(name) == 0) return true;
        write_failed(name);
        return false;
    };
    auto save = [](const pix_picture& picture) {
        return [&picture](const std::string& name) { return pix_save_picture(name, picture); };
    };

    pix_screen screen;
    if (o.quality) {
        // The picture as fitted to the screen is what this conversion reads.
        if (!debug_file("_1", save(fitted.full))) return 1;
        pix_convert_quality(fitted.full, fitted.width, fitted.height, screen);
    } else {
        // `fitted.half` is the picture O; the pair-reduced picture H is a copy.
        pix_picture reduced = fitted.half;
        if (!debug_file("_1", save(fitted.half))) return 1;
        pix_pair_reduce(reduced);
        if (!debug_file("_2", save(fitted.half))) return 1;
        // The dither has to come first: it fills the whole screen, and the cell pass then
        // overwrites the parts it can show without dithering. With -c1 there is no dither beneath,
        // so the cell pass is told to convert every cell of the window.
        if (!o.cells_only) pix_dither(fitted.half, reduced, screen);
        if (!o.dither_only)
            pix_convert_cells(fitted.full, screen, pix_screen_window(o.sx, o.sy, o.wx, o.wy), o.cells_only);
    }
    if (!debug_file("_3", [&](const std::string& name) { return pix_render_file(screen, name); })) return 1;
    // The same black and white pixels whether a viewer reads the attributes or not.
    if (o.mono) pix_mono_screen(screen);

    // A name given with -o is used as it stands; only a derived name gets its extension from the
    // format.
    const std::string output = o.output.value_or(pix_replace_extension(input, o.gfx ? ".gfx" : ".tgx"));
    if (is_input(output, input)) return write_failed(output);
    int written;
    if (o.gfx) {
        written = gfx_write(screen, output, o.mono);
    } else {
        written = tgx_write(output, screen, o.sx, o.sy, o.wx, o.wy);
    }
    if (written != 0) return write_failed(output);
    std::printf("File '%s' successfully created.\n", output.c_str());
    if (!o.gfx)
        for (const char* line : TGX_NOTE) std::fputs(line, stdout);
    return 0;
}

}  // namespace

std::string pix_replace_extension(std::string_view name, std::string_view ending) {
    const std::size_t slash = name.rfind('/');
    const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    const std::size_t dot = name.rfind('.');
    // A dot counts only after the first character of the last component. "a/b.c.bmp" is cut at its
    // second dot, and a dot in a folder name lies before start and is passed over.
    const std::size_t cut = dot != std::string_view::npos && dot > start ? dot : start;
    return std::string(name.substr(0, cut)) + std::string(ending);
}

bool pix_is_option(std::string_view arg) {
    if (arg.starts_with('-')) return true;
    if (!arg.starts_with('/')) return false;
    std::error_code ec;
    // A second slash marks a path such as /tmp/pic.bmp, and an existing /pic is taken as a file,
    // so absolute names can still be inputs. The error_code form keeps a filesystem error from
    // being thrown.
    return arg.find('/', 1) == std::string_view::npos && !std::filesystem::exists(std::string(arg), ec);
}

int pix_main(int argc, const char* const* argv) {
    std::puts("BMP to Torva graphic converter");
    pix_args args;
    for (int i = 1; i < argc; ++i) args.list.emplace_back(argv[i]);
    if (args.list.empty()) return *fail("Missing filename\n");
    pix_options options;
    if (auto stop = parse_arguments(options, args)) return *stop;
    // Needs the parsed -m and has to come before either conversion, since the lumas that
    // pix_nearest uses are zero until this call.
    pix_build_palettes(options.mono);
    return options.reverse ? convert_back(options) : convert_forward(std::move(options));
}
