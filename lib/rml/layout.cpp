/*
 * Computes the styles of a document's elements and then their boxes, text lines and scroll limits,
 * writing the results into the elements themselves. Styles come first, from the root down, because
 * layout reads them throughout. block_box then sizes an element and has flow_children stack its
 * content: inline content is gathered as words and broken into lines by place_lines, while block
 * children recurse into block_box. Absolutely positioned elements are queued on the way and laid
 * out once their nearest positioned ancestor has its final size.
 */
#include "lib/rml/layout.h"

#include "lib/rml/context.h"
#include "lib/rml/element.h"
#include "lib/rml/font.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

namespace Rml {

namespace {

// Sets the style of e and clears its last layout before going on to the children, which need the
// finished parent style. A text node copies its parent's style without the parts that belong to a
// box. scroll_top is left alone so that a scrolled element keeps its place; block_box clamps it
// later.
void restyle(Element& e, const computed_style* parent, const std::vector<const style_sheet*>& sheets, float dp) {
    if (e.is_text()) {
        e.style = parent ? *parent : computed_style{};
        e.style.display = display_kind::inline_;
        e.style.position = position_kind::static_;
        e.style.background = {};
        e.style.border = {};
    } else {
        e.style = compute_style(e, parent, sheets, dp);
        // Markup that is not content never shows.
        const std::string& tag = e.GetTagName();
        if (tag == "style" || tag == "script" || tag == "head" || tag == "title" || tag == "link")
            e.style.display = display_kind::none;
    }
    e.displayed = false;
    e.runs.clear();
    e.fragments.clear();
    e.relative_offset = {};
    e.content_extent = 0;
    e.box = {};
    for (const auto& child : e.children()) restyle(*child, &e.style, sheets, dp);
}

int font_of(const computed_style& s) { return find_font(s.font_family, s.font_weight, s.italic, s.font_size); }

// Tells whether an element joins the surrounding lines; a relatively positioned inline element
// does, an absolute one does not.
bool in_flow_inline(const Element& e) {
    return e.style.display == display_kind::inline_ && e.style.position != position_kind::absolute;
}

// The no-break space is not in this list, so it stays inside a word and keeps the text on both
// sides of it on one line.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// One word (or a forced break) of inline content.
struct piece {
    // For a forced break this is the br element itself, otherwise the element whose style and font
    // the word has. A piece with neither text nor break stands for a space alone.
    Element* owner = nullptr;
    std::string text;
    bool space_before = false;
    bool line_break = false;
    float width = 0;
};

// The words of a text node, in the owner's font.
void add_words(Element& owner, const std::string& t, int font, std::vector<piece>& pieces) {
    // A run of white space collapses into this flag: "a  b " gives "a", then "b" with a space
    // before it, then an empty piece for the trailing space.
    bool space = false;
    size_t i = 0;
    while (i < t.size()) {
        if (is_space(t[i])) {
            space = true;
            ++i;
            continue;
        }
        const size_t start = i;
        while (i < t.size() && !is_space(t[i])) ++i;
        piece p;
        p.owner = &owner;
        p.text = t.substr(start, i - start);
        p.space_before = space;
        p.width = measure_text(font, p.text);
        pieces.push_back(std::move(p));
        space = false;
    }
    if (space) {
        // A trailing space separates this text from whatever follows.
        piece p;
        p.owner = &owner;
        p.space_before = true;
        pieces.push_back(std::move(p));
    }
}

// An absolutely positioned element waiting for its containing block, with the place it takes on an
// axis where neither offset is set.
struct absolute_item {
    Element* element;
    float static_x, static_y;
};

class layout_pass {
public:
    // Takes the top left corner of the margin box and returns the height including both vertical
    // margins. A negative cb_height means that the containing block's height is not known yet;
    // shrink makes an automatic width fit the content.
    float block_box(Element& e, float x, float y, float cb_width, float cb_height, bool shrink,
                    std::vector<absolute_item>& outer);

private:
    float flow_children(Element& e, float cx, float cy, float width, float definite_height,
                        std::vector<absolute_item>& absolutes);
    void collect_inline(Element& e, std::vector<piece>& pieces, std::vector<absolute_item>& absolutes, float cx,
                        float cy);
    float place_lines(Element& container, std::vector<piece>& pieces, float cx, float cy, float width);
    float max_content_width(Element& e);
    void lay_out_absolutes(Element& cb, std::vector<absolute_item>& items);
    static void shift(Element& e, float dx, float dy);

    // Fonts are looked up once per element and pass, so styles must not change while a pass is
    // running.
    std::unordered_map<const Element*, int> m_fonts;
    int font(Element& owner) {
        const auto it = m_fonts.find(&owner);
        if (it != m_fonts.end()) return it->second;
        return m_fonts[&owner] = font_of(owner.style);
    }
    float space_width(Element& owner) { return measure_text(font(owner), " "); }
};

// Flattens nested inline elements, in document order, into one list of pieces, so that a line can
// break between words at any depth. Each word keeps its direct parent as owner, which preserves
// its style.
void layout_pass::collect_inline(Element& e, std::vector<piece>& pieces, std::vector<absolute_item>& absolutes,
                                 float cx, float cy) {
    for (const auto& child_ptr : e.children()) {
        Element& child = *child_ptr;
        if (child.is_text()) {
            child.displayed = true;
            add_words(e, child.text(), font(e), pieces);
            continue;
        }
        if (child.style.display == display_kind::none) continue;
        if (child.style.position == position_kind::absolute) {
            // Lines are not broken yet, so the static position is the start of the pending inline
            // content and not the exact spot within a line.
            absolutes.push_back({&child, cx, cy});
            continue;
        }
        child.displayed = true;
        if (child.GetTagName() == "br") {
            piece p;
            p.owner = &child;
            p.line_break = true;
            pieces.push_back(std::move(p));
            continue;
        }
        // Blocks inside inline content are laid out as inline content.
        collect_inline(child, pieces, absolutes, cx, cy);
    }
}

// Fills and aligns one line at a time, adds its text runs to the container and returns the height
// of all lines. It holds pointers into pieces, so the list must not change meanwhile.
float layout_pass::place_lines(Element& container, std::vector<piece>& pieces, float cx, float cy, float width) {
    struct placed {
        piece* p;
        float x;
    };
    float top = 0;
    size_t k = 0;
    while (k < pieces.size()) {
        std::vector<placed> line;
        float line_width = 0;
        bool pending_space = false;
        for (; k < pieces.size(); ++k) {
            piece& p = pieces[k];
            // The break is consumed here, whereas a word that does not fit leaves k in place and
            // opens the next line.
            if (p.line_break) { ++k; break; }
            if (p.text.empty()) {
                // A space alone (between two inline elements) goes before the next word.
                pending_space = pending_space || p.space_before;
                continue;
            }
            const bool spaced = p.space_before || pending_space;
            pending_space = false;
            // A space at the start of a line is dropped.
            const float space = spaced && !line.empty() ? space_width(*p.owner) : 0;
            const bool wrap = !p.owner->style.nowrap && !container.style.nowrap;
            // The first word is taken at any width, so one too long for the box overflows and the
            // loop still advances. The tolerance keeps float rounding from wrapping a line that
            // just fits: at width 100, a line of 60 plus a space of 5 takes a word of 35 and wraps
            // one of 36.
            if (wrap && !line.empty() && line_width + space + p.width > width + 0.01f) break;
            line.push_back({&p, line_width + space});
            line_width += space + p.width;
        }
        if (line.empty() && k >= pieces.size()) {
            if (top == 0 && std::none_of(pieces.begin(), pieces.end(), [](const piece& p) { return p.line_break; }))
                break;  // only spaces: no line box at all
        }
        float ascent = 0, descent = 0, height = container.style.line_height;
        for (const auto& pl : line) {
            const font_metrics m = get_font_metrics(font(*pl.p->owner));
            ascent = std::max(ascent, m.ascent);
            descent = std::max(descent, m.descent);
            height = std::max(height, pl.p->owner->style.line_height);
        }
        // A line without words, as between two breaks, still takes up the container's line height.
        if (line.empty()) {
            const font_metrics m = get_font_metrics(font(container));
            ascent = m.ascent;
            descent = m.descent;
        }
        height = std::ceil(height);
        float offset = 0;
        if (container.style.text_align == text_align_kind::right) offset = width - line_width;
        else if (container.style.text_align == text_align_kind::center) offset = (width - line_width) / 2;
        // A centred or right-aligned line wider than the box has a negative offset and starts to
        // the left of it.
        offset = std::round(offset);
        const float line_top = cy + top;
        // The text is centred in the line: with height 20, ascent 12 and descent 4, two pixels
        // remain above it and the baseline lies 14 below the line's top.
        const float baseline = std::round(line_top + (height - (ascent + descent)) / 2 + ascent);
        // Consecutive words of one owner become one run, spaces included.
        std::unordered_map<Element*, rectf> fragments;
        for (size_t i = 0; i < line.size(); ++i) {
            Element* owner = line[i].p->owner;
            const float x = cx + offset + line[i].x;
            float end = x + line[i].p->width;
            std::string text = line[i].p->text;
            while (i + 1 < line.size() && line[i + 1].p->owner == owner) {
                ++i;
                const float next = cx + offset + line[i].x;
                // Spaces as many as fill the gap (one, for a collapsed run).
                if (next > end) text += ' ';
                text += line[i].p->text;
                end = next + line[i].p->width;
            }
            text_run run;
            run.owner = owner;
            run.text = std::move(text);
            run.font = font(*owner);
            run.x = x;
            run.baseline = baseline;
            run.width = end - x;
            run.top = line_top;
            run.height = height;
            container.runs.push_back(std::move(run));
            // Each inline ancestor below the container gets one rectangle per line around its
            // text: runs from 10 to 30 and from 35 to 60 in one element give x 10 and width 50.
            for (Element* a = owner; a && a != &container; a = a->GetParentNode()) {
                auto [it, fresh] = fragments.try_emplace(a, rectf{x, line_top, end - x, height});
                if (!fresh) {
                    const float right = std::max(it->second.x + it->second.width, end);
                    it->second.x = std::min(it->second.x, x);
                    it->second.width = right - it->second.x;
                }
            }
        }
        for (auto& [element, rect] : fragments) element->fragments.push_back(rect);
        top += height;
    }
    return top;
}

// Stacks the children of e downwards from (cx, cy) and returns the height they take. Inline
// children collect in pieces until a block child or the end flushes them into lines; the flush
// must come before the block is placed, or the block would land on top of them.
float layout_pass::flow_children(Element& e, float cx, float cy, float width, float definite_height,
                                 std::vector<absolute_item>& absolutes) {
    float cursor = 0;
    std::vector<piece> pieces;
    const auto flush = [&] {
        if (pieces.empty()) return;
        cursor += place_lines(e, pieces, cx, cy + cursor, width);
        pieces.clear();
    };
    for (const auto& child_ptr : e.children()) {
        Element& child = *child_ptr;
        if (!child.is_text() && child.style.display == display_kind::none) continue;
        if (!child.is_text() && child.style.position == position_kind::absolute) {
            // Words still waiting in pieces are not counted in cursor, so the static position is
            // the top of their first line.
            absolutes.push_back({&child, cx, cy + cursor});
            continue;
        }
        if (child.is_text() || in_flow_inline(child)) {
            if (child.is_text()) {
                // Text directly in this block: its words belong to the block.
                child.displayed = true;
                add_words(e, child.text(), font(e), pieces);
            } else if (child.GetTagName() == "br") {
                child.displayed = true;
                piece p;
                p.owner = &child;
                p.line_break = true;
                pieces.push_back(std::move(p));
            } else {
                child.displayed = true;
                collect_inline(child, pieces, absolutes, cx, cy + cursor);
            }
            continue;
        }
        flush();
        // The returned height includes the margins, which do not collapse: two margins of 10 that
        // meet leave a gap of 20.
        cursor += block_box(child, cx, cy + cursor, width, definite_height, false, absolutes);
    }
    flush();
    return cursor;
}

// The width the content of e would take without wrapping: the widest of its lines and of its block
// children with their edges. Absolutely positioned children do not count.
float layout_pass::max_content_width(Element& e) {
    float widest = 0;
    float line = 0;
    bool pending = false;
    std::vector<piece> pieces;
    std::vector<absolute_item> ignored;
    const auto measure_pieces = [&] {
        for (const auto& p : pieces) {
            if (p.line_break) { widest = std::max(widest, line); line = 0; continue; }
            if (p.text.empty()) { pending = pending || p.space_before; continue; }
            line += ((p.space_before || pending) && line > 0 ? space_width(*p.owner) : 0) + p.width;
            pending = false;
        }
        widest = std::max(widest, line);
        line = 0;
        pieces.clear();
    };
    for (const auto& child_ptr : e.children()) {
        Element& child = *child_ptr;
        if (child.is_text()) {
            add_words(e, child.text(), font(e), pieces);
            continue;
        }
        if (child.style.display == display_kind::none || child.style.position == position_kind::absolute) continue;
        if (in_flow_inline(child)) {
            collect_inline(child, pieces, ignored, 0, 0);
            continue;
        }
        measure_pieces();
        const auto& s = child.style;
        // Percentages resolve against 0, because the width they refer to is the one being worked
        // out.
        const float edges = s.margin[1].resolve(0) + s.margin[3].resolve(0) + s.padding[1].resolve(0) +
                            s.padding[3].resolve(0) + s.border[1] + s.border[3];
        // Any width not given in pixels counts as the child's own content: text of 80 with edges
        // of 20 asks for 100.
        const float inner = s.width.kind == length::pixels ? s.width.value : max_content_width(child);
        widest = std::max(widest, inner + edges);
    }
    measure_pieces();
    return widest;
}

// Moves a subtree that is already laid out. Positions of boxes, runs and fragments must move
// together; edges, extents and relative offsets are lengths and stay as they are.
void layout_pass::shift(Element& e, float dx, float dy) {
    e.box.x += dx;
    e.box.y += dy;
    for (auto& r : e.runs) {
        r.x += dx;
        r.baseline += dy;
        r.top += dy;
    }
    for (auto& f : e.fragments) {
        f.x += dx;
        f.y += dy;
    }
    for (const auto& child : e.children()) shift(*child, dx, dy);
}

// Offsets and percentages refer to the padding box of cb, so cb needs its final width and height
// before this runs.
void layout_pass::lay_out_absolutes(Element& cb, std::vector<absolute_item>& items) {
    const float px = cb.box.x + cb.border_edges[3];
    const float py = cb.box.y + cb.border_edges[0];
    const float pw = cb.box.width - cb.border_edges[1] - cb.border_edges[3];
    const float ph = cb.box.height - cb.border_edges[0] - cb.border_edges[2];
    // Items may add more items (absolutes inside absolutes whose own box is static).
    for (size_t k = 0; k < items.size(); ++k) {
        // Copied because appending to items may move its storage.
        const absolute_item item = items[k];
        Element& e = *item.element;
        const auto& s = e.style;
        // With left and right both set, an automatic width fills the room between them: 400 with
        // offsets of 10 and 30 leaves 360.
        const bool stretch = s.width.is_auto() && !s.left.is_auto() && !s.right.is_auto();
        const float cb_width = stretch ? pw - s.left.resolve(pw) - s.right.resolve(pw) : pw;
        std::vector<absolute_item> nested;
        // Laid out at the origin first, because placing by right or bottom needs the size. The
        // element is itself positioned, so absolutes inside it are placed during this call and
        // move along with the shift below.
        const float height = block_box(e, 0, 0, cb_width, ph, s.width.is_auto() && !stretch, nested);
        for (auto& n : nested) items.push_back(n);
        const float width = e.box.width + s.margin[1].resolve(pw) + s.margin[3].resolve(pw);
        float x = item.static_x, y = item.static_y;
        // Left wins over right, and top over bottom. In a box 400 wide starting at 0, a right
        // offset of 10 and an outer width of 100 give x 290.
        if (!s.left.is_auto()) x = px + s.left.resolve(pw);
        else if (!s.right.is_auto()) x = px + pw - s.right.resolve(pw) - width;
        if (!s.top.is_auto()) y = py + s.top.resolve(ph);
        else if (!s.bottom.is_auto()) y = py + ph - s.bottom.resolve(ph) - height;
        shift(e, x, y);
    }
}

// Settles the width from the containing block, flows the content to learn its height, and only
// then applies the height limits, clamps scrolling and places absolutes, since each step uses the
// result of the one before.
float layout_pass::block_box(Element& e, float x, float y, float cb_width, float cb_height, bool shrink,
                             std::vector<absolute_item>& outer) {
    const auto& s = e.style;
    e.displayed = true;
    float margin[4], padding[4];
    for (int k = 0; k < 4; ++k) {
        // As in CSS, all four sides resolve against the containing block's width, top and bottom
        // included.
        margin[k] = s.margin[k].resolve(cb_width);
        padding[k] = s.padding[k].resolve(cb_width);
        e.padding_edges[static_cast<size_t>(k)] = padding[k];
        e.border_edges[static_cast<size_t>(k)] = s.border[static_cast<size_t>(k)];
    }
    const float edges_x = padding[1] + padding[3] + s.border[1] + s.border[3];
    const float edges_y = padding[0] + padding[2] + s.border[0] + s.border[2];
    // Style widths mean the content box: in 400 pixels, margins of 10, padding of 5 and borders of
    // 1 on each side leave 368 for the content and make a border box of 380.
    const float available = cb_width - margin[1] - margin[3] - edges_x;
    float width = available;
    if (!s.width.is_auto()) width = s.width.resolve(cb_width);
    else if (shrink) width = std::min(max_content_width(e), available);
    width = std::max(0.0f, width);
    e.box.x = x + margin[3];
    e.box.y = y + margin[0];
    e.box.width = width + edges_x;
    // Stays negative when the height depends on the content; percentage heights of the children
    // are then treated as automatic.
    float definite = -1;
    if (s.height.kind == length::pixels) definite = s.height.value;
    else if (s.height.kind == length::percent && cb_height >= 0) definite = s.height.resolve(cb_height);

    std::vector<absolute_item> own;
    const bool positioned = s.position != position_kind::static_;
    // A positioned element is the containing block for the absolutes below it; any other element
    // passes them up to its caller.
    std::vector<absolute_item>& absolutes = positioned ? own : outer;
    const float content = flow_children(e, e.box.x + s.border[3] + padding[3], e.box.y + s.border[0] + padding[0], width,
                                        definite, absolutes);
    e.content_extent = content;
    float height = definite >= 0 ? definite : content;
    // Percentage limits are skipped when the containing height is unknown. The minimum is applied
    // last and wins: content of 500 with a maximum of 300 and a minimum of 350 ends up at 350.
    if (s.max_height.kind != length::automatic && (s.max_height.kind == length::pixels || cb_height >= 0))
        height = std::min(height, s.max_height.resolve(cb_height));
    if (s.min_height.kind != length::automatic && (s.min_height.kind == length::pixels || cb_height >= 0))
        height = std::max(height, s.min_height.resolve(cb_height));
    height = std::max(0.0f, height);
    e.box.height = height + edges_y;
    if (s.scrolls) {
        // A scroll position kept from the last layout is pulled back when the content has shrunk:
        // 500 of content in a height of 300 allows at most 200.
        const float limit = std::max(0.0f, content - height);
        e.scroll_top = std::clamp(e.scroll_top, 0.0f, limit);
    } else {
        e.scroll_top = 0;
    }
    // Has to wait for the final height, which bottom offsets and percentages use.
    if (positioned) lay_out_absolutes(e, own);
    // The offset is only recorded; the box stays where the flow put it, so its neighbours do not
    // move.
    if (s.position == position_kind::relative) {
        const float ch = cb_height >= 0 ? cb_height : 0;
        e.relative_offset.x = !s.left.is_auto() ? s.left.resolve(cb_width) : !s.right.is_auto() ? -s.right.resolve(cb_width) : 0;
        e.relative_offset.y = !s.top.is_auto() ? s.top.resolve(ch) : !s.bottom.is_auto() ? -s.bottom.resolve(ch) : 0;
    }
    return e.box.height + margin[0] + margin[2];
}

} // namespace

void layout_document(ElementDocument& document, Vector2i size, float dp_ratio) {
    std::vector<const style_sheet*> sheets;
    for (const auto& sheet : document.sheets()) sheets.push_back(&sheet);
    // Must run before the overrides below, since it replaces the document's whole style.
    restyle(document, nullptr, sheets, dp_ratio);
    // The document fills the context and is the outermost containing block.
    document.style.display = display_kind::block;
    // Being positioned, the document takes in the absolutes that no inner element claims, so outer
    // stays empty.
    if (document.style.position == position_kind::static_) document.style.position = position_kind::relative;
    auto& ds = document.style;
    ds.margin = {};
    const float w = static_cast<float>(size.x), h = static_cast<float>(size.y);
    // block_box adds padding and border again, so they are taken off here to make the border box
    // match the context: 800 wide with 20 of padding and 1 of border on each side gives 758.
    // Vertical padding resolves against the width, as it does there.
    ds.width = {length::pixels, w - ds.padding[1].resolve(w) - ds.padding[3].resolve(w) - ds.border[1] - ds.border[3]};
    ds.height = {length::pixels, h - ds.padding[0].resolve(w) - ds.padding[2].resolve(w) - ds.border[0] - ds.border[2]};
    std::vector<absolute_item> outer;
    layout_pass pass;
    pass.block_box(document, 0, 0, static_cast<float>(size.x), static_cast<float>(size.y), false, outer);
}

} // namespace Rml
