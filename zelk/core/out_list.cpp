/*
 * Builds the whole list file as one string and saves it at the end. The source lines come first,
 * with the address and bytes of their code entry before the text, then the segment table, then the
 * closing checks. The first two steps set the flags unresolved and unknown as they meet such lines
 * or segments, and the checks turn these into failures, so the order of the three steps matters.
 * The result tells the caller whether the HEX file may stay.
 */
#include "out.hpp"

#include "asm_target.hpp"
#include "asm_text.hpp"
#include "err.hpp"
#include "preproc_lines.hpp"
#include "seg.hpp"

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct list_layout {
    std::string indent;  // blanks up to the text column
    int perrow;          // bytes per row
};

list_layout layout() {
    const asm_target_hooks& target = asm_target_current();
    return {std::string(static_cast<std::size_t>(target.listcolumn), ' '), target.listbytes};
}

// Upper-case hexadecimal without leading zeros, right-aligned in 8 columns, and a blank.
void number_field(std::string& out, uint32_t value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%8X ", value);
    out += buf;
}

struct list_writer {
    std::string out;
    list_layout lay = layout();
    bool unresolved = false;  // some lines need further processing
    bool unknown = false;     // some address or data size is still not known

    void line_end() { out += "\r\n"; }

    void text_part(const lineobject* l) {
        if (l->flags & LINE_VCPU2SRC) {
            // The marker is 9 characters long and takes the place of the first 9 blanks, so the
            // text stays in its column. The indent must hold at least 9 blanks, since append
            // throws on a start beyond the end.
            out.append(lay.indent, 9, std::string::npos);
            out += ";vCPU2:  ";
        }
        else out += lay.indent;
        out += l->text;
        line_end();
    }

    void with_bytes(const lineobject* l, segentry* e) {
        // A LINE_NOBYTES line counts as size 0, so an unknown size does not matter there, but its
        // address must still be known.
        bool nobytes = l->flags & LINE_NOBYTES;
        bool sizeknown = nobytes || e->size != SEG_UNKNOWN;
        bool addrknown = e->address != SEG_UNKNOWN;
        uint32_t size = nobytes ? 0 : e->size;
        if (!sizeknown || !addrknown) {
            out += !sizeknown ? (addrknown ? "    ??size      " : "    ??addr+size ") : "    ??addr      ";
            unknown = true;
            return text_part(l);
        }
        // Without bytes of its own to show, the line still gets its text, but no address.
        if (size == 0 || seg_entry_islastlisted(e)) return text_part(l);
        seg_entry_setlastlisted(e);
        const uint8_t* data = seg_entry_getdata(e);
        bool large = size > 256;
        // The row length must be above 0, or the loop would not advance. An entry of 300 bytes
        // gets six rows of 48 and one of 12.
        uint32_t perrow = large ? 48 : static_cast<uint32_t>(lay.perrow);
        for (uint32_t at = 0; at < size; at += perrow) {
            uint32_t n = size - at < perrow ? size - at : perrow;
            number_field(out, e->address + at);
            char buf[4];
            for (uint32_t i = 0; i < n; ++i) {
                std::snprintf(buf, sizeof buf, "%02X", data ? data[at + i] : 0);
                out += buf;
            }
            if (large) out += "  ";
            else {
                // The address field takes 9 columns and each byte 2: after 3 bytes the row is 15
                // wide, and the indent from column 15 on fills it up to the text. A row that
                // already reaches the text column gets no blanks.
                std::size_t from = 9 + 2 * n;
                if (from < lay.indent.size()) out.append(lay.indent, from, std::string::npos);
            }
            // Only the first row carries the source text; the rows after it hold just address and
            // bytes.
            if (at == 0) out += l->text;
            line_end();
        }
    }

    void lines() {
        segentry* lastlisted = nullptr;
        for (lineobject* l = preproc_firstline(); l; l = l->next) {
            if (l->flags & LINE_UNRESOLVED) unresolved = true;
            if (l->flags & LINE_HIDDEN) {
                // A hidden line shows up only for its label: the text is cut behind the label and
                // the blanks after it.
                if (!(l->flags & LINE_HASLABEL)) continue;
                const char* p = l->text;
                while (*p && !asm_isblank(*p)) ++p;
                while (asm_isblank(*p)) ++p;
                out += lay.indent;
                out.append(l->text, static_cast<std::size_t>(p - l->text));
                line_end();
                continue;
            }
            segentry* e = l->segentry;
            // Neighbouring lines can share one entry; its bytes go to the first of them, the
            // others are listed as plain text.
            if (e && seg_entry_getsegtype(e) == SEG_CODE && e != lastlisted) {
                lastlisted = e;
                with_bytes(l, e);
            }
            else {
                out += lay.indent;
                out += l->text;
                line_end();
            }
        }
    }

    void segment_rows(int type, bool& listed) {
        for (segment* s = seg_first(); s; s = s->next) {
            if (s->type != type) continue;
            listed = true;
            std::string name = seg_getname(s);
            // Pads short names to 30 columns; resizing without the test would cut longer ones.
            if (name.size() < 30) name.resize(30, ' ');
            out += name;
            uint32_t size = 0;
            bool sizeknown = seg_getsize(s, &size) == 0;
            if (!sizeknown) size = 0;
            if (s->start == SEG_UNKNOWN) {
                // As wide as the two number fields it replaces, 18 characters, so the size stays
                // in its column.
                out += "    ????     ???? ";
                unknown = true;
            }
            else {
                number_field(out, s->start);
                // The end address is inclusive: start 1000 and size 20 (hex) give 101F. With size
                // 0 the start is repeated, as subtracting 1 would name the address before it.
                number_field(out, size ? s->start + size - 1 : s->start);
            }
            number_field(out, size);
            out += type == SEG_CODE ? " CODE" : " DATA";
            out += seg_isfixed(s) ? "  fixed" : "  floating";
            line_end();
        }
    }

    void segment_table() {
        line_end();
        line_end();
        out += "Segment Table:\r\n**************\r\n";
        out += "Segment Name                 Startaddr  Endaddr     Size  Type\r\n";
        out += std::string(73, '=');
        line_end();
        seg_sort();
        for (int type : {SEG_CODE, SEG_DATA}) {
            bool listed = false;
            segment_rows(type, listed);
            if (listed) {
                // 36 pairs and the last dash make 73 characters, the width of the line of '='
                // above. A type without segments gets no such line.
                for (int i = 0; i < 36; ++i) out += "- ";
                out += "-";
                line_end();
            }
        }
        line_end();
    }

    // The closing checks; true when one of them is a failure.
    bool checks(bool* nocode) {
        bool failed = false;
        std::string a, b;
        // Overlapping data segments only give a warning and leave failed as it is, so "No errors
        // found." can still follow.
        if (seg_checkoverlap(SEG_DATA, &a, &b) == -1)
            out += "Warning: Two data segments overlap each other: " + a + " and " + b + "\r\n";
        int code = seg_checkoverlap(SEG_CODE, &a, &b);
        if (code == -1) {
            out += "Failed: Two segments overlap each other: " + a + " and " + b + "\r\n";
            failed = true;
        }
        else if (code != 0) {
            uint32_t low, high;
            bool empty = true;
            // The overlap check could not decide. If the code range can be found and is empty,
            // there is just no code, which is a warning; otherwise some segment lacks an address
            // or a valid size.
            if (seg_getcoderange(&low, &high, &empty) != 0 || !empty) {
                out += "Failed: A segment is not bound to any address or has an invalid size\r\n";
                failed = true;
            }
            else {
                out += "Warning: The program contains no code bytes, hex + bin-file were not generated.\r\n";
                *nocode = true;
            }
        }
        if (unresolved) {
            out += "Failed, some lines need further processing\r\n";
            failed = true;
        }
        if (unknown) {
            out += "Failed, some address or data size is still not known\r\n";
            failed = true;
        }
        if (!unresolved && !unknown && !failed) out += "No errors found.\r\n";
        return failed;
    }
};

}  // namespace

// nocode is only ever set to true here, so the caller must clear it beforehand.
int out_writelist(const char* banner, const char* path, bool silent, bool* nocode) {
    list_writer w;
    std::string tildes(81, '~');
    w.out += w.lay.indent + ";" + tildes + "\r\n";
    w.out += w.lay.indent + ";~~  " + banner + "  ~~\r\n";
    w.out += w.lay.indent + ";" + tildes + "\r\n\r\n";
    w.lines();
    w.segment_table();
    bool failed = w.checks(nocode);
    // The list is saved even when its checks failed, so that the messages can be read in it. A
    // write error returns -2 just like a file that cannot be created.
    if (out_savefile(path, w.out.data(), w.out.size()) != 0) {
        con_err("Failed to generate listfile %s !\n", path);
        return -2;
    }
    if (!silent) con_out("Listfile written: %s\n", path);
    return failed ? -1 : 0;
}
