/*
 * Holds a document's element tree: builds it from parsed markup, keeps classes, attributes and
 * properties, passes events to listeners and answers geometry questions. Changes to content or
 * style only mark the document as changed; the next geometry call, or the context's update,
 * drawing or hit test, then runs layout through UpdateDocument. Parents own their children, while
 * parent, document and listener pointers are borrowed. Children replaced by new markup are parked
 * in the document, because an event under way may still hold pointers to them.
 */
#include "lib/rml/element.h"

#include "lib/rml/context.h"
#include "lib/rml/layout.h"
#include "lib/rml/markup.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace Rml {

Element::Element(ElementDocument* owner, std::string tag) : m_document(owner), m_tag(std::move(tag)) {}

Element::~Element() { detach_listeners(); }

void Element::detach_listeners() {
    // The list is moved out first, so an OnDetach that calls RemoveEventListener finds nothing to
    // erase and can't disturb this loop. A listener added twice is told twice.
    auto listeners = std::move(m_listeners);
    m_listeners.clear();
    for (const auto& entry : listeners) entry.listener->OnDetach(this);
}

Element* Element::GetChild(int index) const {
    if (index < 0 || index >= GetNumChildren()) return nullptr;
    return m_children[static_cast<size_t>(index)].get();
}

// Searches depth first starting with the element itself, so with duplicate ids the first in
// document order wins.
Element* Element::GetElementById(std::string_view id) {
    if (!is_text() && m_id == id) return this;
    for (auto& child : m_children)
        if (Element* found = child->GetElementById(id)) return found;
    return nullptr;
}

// The pointer leads into the attribute list and holds only until that list changes.
const std::string* Element::GetAttribute(std::string_view name) const {
    for (const auto& [key, value] : m_attributes)
        if (key == name) return &value;
    return nullptr;
}

void Element::mark_dirty() {
    if (m_document) m_document->mark_changed();
}

std::vector<std::unique_ptr<Element>> Element::take_children() {
    auto old = std::move(m_children);
    // A moved-from vector has no promised content, so it is cleared explicitly. The children taken
    // out keep their m_parent, which lets forget() still walk up from a hovered descendant.
    m_children.clear();
    return old;
}

// Appends to the present children. A node without a tag becomes a text element, and nodes nested
// below max_markup_depth are dropped.
void Element::build_children(const std::vector<markup_node>& nodes, int depth) {
    for (const auto& node : nodes) {
        auto child = std::make_unique<Element>(m_document, node.tag.empty() ? "#text" : node.tag);
        child->m_parent = this;
        if (node.tag.empty()) {
            child->m_text = node.text;
        } else {
            for (const auto& [key, value] : node.attributes) {
                if (key == "id") child->m_id = value;
                else if (key == "class") {
                    // Splits at spaces and lets SetClass skip repeats: " a  b a" gives the classes
                    // a and b and the attribute "a b".
                    for (size_t i = 0; i < value.size();) {
                        while (i < value.size() && value[i] == ' ') ++i;
                        const size_t end = std::min(value.find(' ', i), value.size());
                        if (end > i) child->SetClass(std::string_view(value).substr(i, end - i), true);
                        i = end;
                    }
                    // With nothing but spaces SetClass never ran, so the attribute is stored here
                    // to survive in the written markup.
                    if (value.find_first_not_of(' ') == std::string::npos) child->m_attributes.emplace_back(key, value);
                    continue;  // SetClass keeps the attribute
                }
                // The text is kept as an attribute as well as parsed. SetProperty later writes to
                // m_local, so it doesn't change this attribute.
                if (key == "style") child->m_inline = parse_declarations(value);
                child->m_attributes.emplace_back(key, value);
            }
            if (depth < max_markup_depth) child->build_children(node.children, depth + 1);
        }
        m_children.push_back(std::move(child));
    }
}

void Element::SetInnerRML(std::string_view rml) {
    if (m_document) m_document->count_markup_write();
    auto old = take_children();
    // Parked rather than destroyed: pointers to the old children last until an Update outside any
    // dispatch. Without a document they are freed when this function returns.
    if (m_document) m_document->release(std::move(old));
    build_children(parse_markup(rml));
    mark_dirty();
}

void Element::write_markup(std::string& out) const {
    if (is_text()) {
        // Style and script text is read raw, so it is written raw.
        const bool raw = m_parent && (m_parent->m_tag == "style" || m_parent->m_tag == "script");
        out += raw ? m_text : escape_markup(m_text);
        return;
    }
    out += '<';
    out += m_tag;
    for (const auto& [key, value] : m_attributes) {
        out += ' ';
        out += key;
        out += "=\"";
        // A quote left in the escaped value would end the attribute early, so it is replaced here.
        for (char c : escape_markup(value)) {
            if (c == '"') out += "&quot;";
            else out += c;
        }
        out += '"';
    }
    out += '>';
    for (const auto& child : m_children) child->write_markup(out);
    out += "</";
    out += m_tag;
    out += '>';
}

std::string Element::GetInnerRML() const {
    std::string out;
    for (const auto& child : m_children) child->write_markup(out);
    return out;
}

void Element::SetClass(std::string_view name, bool activate) {
    const auto it = std::find(m_classes.begin(), m_classes.end(), name);
    // Already in the wanted state: returning here avoids a needless layout, and makes sure the
    // erase below has a valid iterator.
    if (activate == (it != m_classes.end())) return;
    if (activate) m_classes.emplace_back(name);
    else m_classes.erase(it);
    // The class attribute follows, so the written markup shows the classes.
    std::string names = GetClassNames();
    auto attr = std::find_if(m_attributes.begin(), m_attributes.end(), [](const auto& a) { return a.first == "class"; });
    // Overwriting in place keeps the attribute's position. Removing the last class leaves an empty
    // class attribute rather than none.
    if (attr != m_attributes.end()) attr->second = std::move(names);
    else m_attributes.emplace_back("class", std::move(names));
    mark_dirty();
}

bool Element::IsClassSet(std::string_view name) const {
    return std::find(m_classes.begin(), m_classes.end(), name) != m_classes.end();
}

std::string Element::GetClassNames() const {
    std::string out;
    for (const auto& c : m_classes) {
        if (!out.empty()) out += ' ';
        out += c;
    }
    return out;
}

// A value that doesn't parse changes nothing and returns false.
bool Element::SetProperty(std::string_view name, std::string_view value) {
    std::vector<declaration> parsed;
    if (!parse_property(name, value, parsed)) return false;
    for (auto& d : parsed) {
        // A shorthand yields several declarations; each replaces the one with the same id, so
        // m_local holds at most one per property.
        auto it = std::find_if(m_local.begin(), m_local.end(), [&](const declaration& old) { return old.id == d.id; });
        if (it != m_local.end()) *it = std::move(d);
        else m_local.push_back(std::move(d));
    }
    mark_dirty();
    return true;
}

void Element::RemoveProperty(std::string_view name) {
    std::vector<declaration> parsed;
    // Any valid value names the same properties (shorthands expand the same way).
    if (!parse_property(name, "0", parsed) && !parse_property(name, "auto", parsed) &&
        !parse_property(name, "none", parsed) && !parse_property(name, "black", parsed))
        return;
    // Only the ids of the trial parse are used. Declarations from the style attribute sit in
    // m_inline and stay.
    for (const auto& d : parsed)
        std::erase_if(m_local, [&](const declaration& old) { return old.id == d.id; });
    mark_dirty();
}

void Element::SetScrollTop(float top) {
    if (m_document) m_document->UpdateDocument();
    // With a scroll height of 500 and a client height of 200 the limit is 300, so 900 becomes 300
    // and -5 becomes 0. Scrolling doesn't mark the document as changed, as the offset is applied
    // on top of the finished layout.
    const float limit = std::max(0.0f, GetScrollHeight() - GetClientHeight());
    scroll_top = std::clamp(top, 0.0f, limit);
}

float Element::GetClientHeight() {
    if (m_document) m_document->UpdateDocument();
    // Edges are indexed top, right, bottom, left. The client height leaves out the borders but
    // includes the padding.
    return std::max(0.0f, box.height - border_edges[0] - border_edges[2]);
}

float Element::GetScrollHeight() {
    if (m_document) m_document->UpdateDocument();
    // Never less than the client height, so content that fits gives a scroll limit of 0.
    return std::max(GetClientHeight(), content_extent + padding_edges[0] + padding_edges[2]);
}

Vector2f Element::GetAbsoluteOffset(BoxArea area) {
    if (m_document) m_document->UpdateDocument();
    Vector2f p{box.x + relative_offset.x, box.y + relative_offset.y};
    // Layout positions ignore scrolling, so each ancestor's scroll is taken off here; the
    // element's own scroll moves only its contents. With box.y 300, a parent scrolled by 120, a
    // top border of 2 and a top padding of 8, y is 180 for the border area, 182 for padding and
    // 190 for content.
    for (const Element* a = m_parent; a; a = a->m_parent) {
        p.x += a->relative_offset.x;
        p.y += a->relative_offset.y - a->scroll_top;
    }
    if (area == BoxArea::Padding || area == BoxArea::Content) {
        p.x += border_edges[3];
        p.y += border_edges[0];
    }
    if (area == BoxArea::Content) {
        p.x += padding_edges[3];
        p.y += padding_edges[0];
    }
    return p;
}

Vector2f Element::GetBoxSize(BoxArea area) {
    if (m_document) m_document->UpdateDocument();
    // The box is the border box; each inner area takes off the edges of both sides.
    Vector2f s{box.width, box.height};
    if (area == BoxArea::Padding || area == BoxArea::Content) {
        s.x -= border_edges[1] + border_edges[3];
        s.y -= border_edges[0] + border_edges[2];
    }
    if (area == BoxArea::Content) {
        s.x -= padding_edges[1] + padding_edges[3];
        s.y -= padding_edges[0] + padding_edges[2];
    }
    return s;
}

bool Element::IsVisible() {
    if (m_document) m_document->UpdateDocument();
    // Visibility is read from the element's own style, while being displayed also depends on every
    // ancestor. Neither scrolling out of view nor a hidden document counts here.
    if (!displayed || !style.visible) return false;
    for (const Element* a = m_parent; a; a = a->m_parent)
        if (!a->displayed) return false;
    return true;
}

void Element::ScrollIntoView(ScrollIntoViewOptions options) {
    if (m_document) m_document->UpdateDocument();
    if (!displayed) return;
    // Positions in the unscrolled layout; each scrolling ancestor moves by
    // the least that brings the element in (nearest) or to its start or end.
    float top = box.y + relative_offset.y;
    float bottom = top + box.height;
    for (Element* a = m_parent; a; a = a->m_parent) {
        if (a->style.scrolls && a->displayed) {
            // Measured from inside the border, t and b are on the same scale as scroll_top, so t
            // itself is the scroll that puts the element at the top. The ancestor's relative
            // offset is missing from both sides until it is added at the end of the loop.
            const float view_top = a->box.y + a->border_edges[0];
            const float view_height = a->GetClientHeight();
            const float t = top - view_top;
            const float b = bottom - view_top;
            float target = a->scroll_top;
            switch (options.vertical) {
            case ScrollAlignment::Start: target = t; break;
            case ScrollAlignment::End: target = b - view_height; break;
            // For t 350, b 400 and a view of 200 this gives 275, which puts the element's middle
            // at the middle of the view.
            case ScrollAlignment::Center: target = (t + b - view_height) / 2; break;
            case ScrollAlignment::Nearest:
                // With scroll_top 100 and a view of 200, an element at 40-90 scrolls to 40, one at
                // 350-400 to 200, and one at 150-250 moves nothing. An element taller than the
                // view is aligned by its top.
                if (t < a->scroll_top || b - t > view_height) target = t;
                else if (b > a->scroll_top + view_height) target = b - view_height;
                break;
            }
            const float before = a->scroll_top;
            a->SetScrollTop(target);
            top -= a->scroll_top - before;
            bottom -= a->scroll_top - before;
        }
        top += a->relative_offset.y;
        bottom += a->relative_offset.y;
    }
}

void Element::AddEventListener(const std::string& type, EventListener* listener, bool in_capture_phase) {
    if (!listener) return;
    // The listener isn't owned, and adding it again makes a second entry that is called as well.
    m_listeners.push_back({type, listener, in_capture_phase});
    listener->OnAttach(this);
}

void Element::RemoveEventListener(const std::string& type, EventListener* listener, bool in_capture_phase) {
    const auto it = std::find_if(m_listeners.begin(), m_listeners.end(), [&](const listener_entry& e) {
        return e.type == type && e.listener == listener && e.capture == in_capture_phase;
    });
    if (it == m_listeners.end()) return;
    // Type, listener and phase must all match, and one call removes one entry. It is erased before
    // OnDetach, so the element no longer refers to the listener by then.
    m_listeners.erase(it);
    listener->OnDetach(this);
}

void Element::dispatch(Event& event, bool capture_phase) {
    // A copy: a listener may add or remove listeners while it runs.
    const auto listeners = m_listeners;
    event.set_current(this);
    // Propagation isn't checked between listeners: once the event reaches an element, all matching
    // entries run, and the context tests for a stop before the next element. Entries added
    // meanwhile wait for the next call.
    for (const auto& entry : listeners) {
        if (entry.capture != capture_phase || entry.type != event.GetType()) continue;
        entry.listener->ProcessEvent(event);
    }
}

// ---- documents ----------------------------------------------------------

ElementDocument::ElementDocument(Context* context, std::string source_path)
    : Element(nullptr, "body"), m_context(context), m_source(std::move(source_path)) {
    // The document is its own owner, so changes and geometry calls on the body element itself work
    // as on any other.
    m_document = this;
}

ElementDocument::~ElementDocument() {
    // Parked elements go first, while the document is still whole, since their OnDetach calls may
    // reach it.
    m_released.clear();
}

void ElementDocument::Show(ModalFlag, FocusFlag, ScrollFlag) { m_shown = true; }
void ElementDocument::Hide() { m_shown = false; }

void ElementDocument::release(std::vector<std::unique_ptr<Element>> removed) {
    for (auto& e : removed) {
        // The context must drop its targets now, or a parked element could still be hovered or
        // clicked.
        if (m_context) m_context->forget(e.get());
        m_released.push_back(std::move(e));
    }
}

void ElementDocument::free_released() { m_released.clear(); }

namespace {

bool read_file(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// The result points into the given nodes, which must outlive it.
const markup_node* find_tag(const std::vector<markup_node>& nodes, std::string_view tag) {
    for (const auto& n : nodes) {
        if (n.tag == tag) return &n;
        if (const markup_node* inner = find_tag(n.children, tag)) return inner;
    }
    return nullptr;
}

// Sheets are gathered in document order, with linked and embedded ones kept in sequence. The body
// is not searched.
void collect_sheets(const std::vector<markup_node>& nodes, const std::string& base, std::vector<style_sheet>& sheets) {
    for (const auto& n : nodes) {
        if (n.tag == "body") continue;
        if (n.tag == "link") {
            const std::string* href = n.attribute("href");
            std::string text;
            // A link without href or with an unreadable file is skipped and adds no sheet, and
            // loading goes on.
            if (href && read_file(base + "/" + *href, text)) {
                sheets.emplace_back();
                sheets.back().append(text);
            }
        } else if (n.tag == "style") {
            sheets.emplace_back();
            for (const auto& c : n.children) sheets.back().append(c.text);
        } else {
            collect_sheets(n.children, base, sheets);
        }
    }
}

} // namespace

bool ElementDocument::load(std::string_view rml, const std::string& base_folder) {
    const auto nodes = parse_markup(rml);
    collect_sheets(nodes, base_folder, m_sheets);
    const markup_node* body = find_tag(nodes, "body");
    if (body) {
        markup_node outer;
        outer.tag = "body";
        outer.attributes = body->attributes;
        // The body's own id, classes and style belong to the document element.
        std::vector<markup_node> wrapper{outer};
        // Building the body tag under a throwaway parent reuses the attribute handling of
        // build_children. The copy has no children; the real ones are built straight under the
        // document so that their m_parent is right.
        Element scratch(this, "scratch");
        scratch.build_children(wrapper);
        Element* b = scratch.m_children.front().get();
        m_id = b->m_id;
        m_classes = b->m_classes;
        m_attributes = b->m_attributes;
        m_inline = b->m_inline;
        build_children(body->children);
    } else {
        std::vector<markup_node> content;
        // Without a body tag the top-level nodes are the content, apart from those that only carry
        // head matter or styles.
        for (const auto& n : nodes)
            if (n.tag != "head" && n.tag != "style" && n.tag != "link") content.push_back(n);
        build_children(content);
    }
    m_dirty = true;
    return true;
}

void ElementDocument::UpdateDocument() {
    if (!m_context) return;
    const Vector2i size = m_context->GetDimensions();
    const float ratio = m_context->GetDensityIndependentPixelRatio();
    // This early return is what lets every geometry getter call UpdateDocument freely.
    if (!m_dirty && size == m_laid_out_size && ratio == m_laid_out_ratio) return;
    // Cleared before layout runs, so a getter called from within it returns at once instead of
    // starting another layout, and a change made meanwhile is kept for the next pass.
    m_dirty = false;
    m_laid_out_size = size;
    m_laid_out_ratio = ratio;
    layout_document(*this, size, ratio);
}

} // namespace Rml
