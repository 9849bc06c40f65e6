#pragma once
// Elements of a loaded document, their events and listeners. An element's
// markup, classes and properties can change at any time; the owning document
// restyles and lays itself out again before the next use of a box.
#include "lib/rml/style.h"
#include "lib/rml/types.h"

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Rml {

class Context;
class Element;
class ElementDocument;
struct markup_node;

class Event {
public:
    Event(std::string type, Element* target, Vector2f mouse) : m_type(std::move(type)), m_target(target), m_mouse(mouse) {}
    const std::string& GetType() const { return m_type; }
    Element* GetTargetElement() const { return m_target; }
    Element* GetCurrentElement() const { return m_current; }
    Vector2f GetMousePosition() const { return m_mouse; }
    void StopPropagation() { m_stopped = true; }
    bool IsPropagating() const { return !m_stopped; }
    void set_current(Element* e) { m_current = e; }

private:
    std::string m_type;
    Element* m_target;
    Element* m_current = nullptr;
    Vector2f m_mouse;
    bool m_stopped = false;
};

class EventListener {
public:
    virtual ~EventListener() = default;
    virtual void ProcessEvent(Event& event) = 0;
    virtual void OnAttach(Element*) {}
    virtual void OnDetach(Element*) {}
};

// A line of text laid out inside a block, drawn in its owner's style.
struct text_run {
    Element* owner = nullptr;  // the element whose style it has (never a text node)
    std::string text;
    int font = -1;
    float x = 0, baseline = 0, width = 0, top = 0, height = 0;
};

struct rectf {
    float x = 0, y = 0, width = 0, height = 0;
    bool contains(Vector2f p) const { return p.x >= x && p.y >= y && p.x < x + width && p.y < y + height; }
};

class Element {
public:
    Element(ElementDocument* owner, std::string tag);
    virtual ~Element();
    Element(const Element&) = delete;
    Element& operator=(const Element&) = delete;

    const std::string& GetTagName() const { return m_tag; }
    const std::string& GetId() const { return m_id; }
    Element* GetParentNode() const { return m_parent; }
    ElementDocument* GetOwnerDocument() const { return m_document; }
    int GetNumChildren() const { return static_cast<int>(m_children.size()); }
    Element* GetChild(int index) const;
    // The first element with the id in this element's subtree (itself included).
    Element* GetElementById(std::string_view id);
    const std::string* GetAttribute(std::string_view name) const;

    // Replaces the children by the parsed markup.
    void SetInnerRML(std::string_view rml);
    // The children written out as markup, text escaped ("&", "<", ">").
    std::string GetInnerRML() const;

    void SetClass(std::string_view name, bool activate);
    bool IsClassSet(std::string_view name) const;
    std::string GetClassNames() const;

    // A local property that wins over the style sheets; false for an
    // unknown name or value.
    bool SetProperty(std::string_view name, std::string_view value);
    void RemoveProperty(std::string_view name);

    // Scrolls every scrolling ancestor so that the element's border box is in view.
    void ScrollIntoView(ScrollIntoViewOptions options);
    // Top left of a box area in context pixels, after scrolling and relative offsets.
    Vector2f GetAbsoluteOffset(BoxArea area = BoxArea::Border);
    float GetAbsoluteTop() { return GetAbsoluteOffset().y; }
    float GetAbsoluteLeft() { return GetAbsoluteOffset().x; }
    Vector2f GetBoxSize(BoxArea area = BoxArea::Border);
    float GetScrollTop() const { return scroll_top; }
    void SetScrollTop(float top);
    float GetClientHeight();   // the padding box's height
    float GetScrollHeight();   // the content's extent, at least the client height
    // Displayed and not hidden, with every ancestor displayed.
    bool IsVisible();

    void AddEventListener(const std::string& type, EventListener* listener, bool in_capture_phase = false);
    void RemoveEventListener(const std::string& type, EventListener* listener, bool in_capture_phase = false);

    // ---- the layer's own use --------------------------------------------
    bool is_text() const { return m_tag == "#text"; }
    const std::string& text() const { return m_text; }
    const std::vector<std::unique_ptr<Element>>& children() const { return m_children; }
    const std::vector<declaration>& inline_declarations() const { return m_inline; }
    const std::vector<declaration>& local_declarations() const { return m_local; }
    void build_children(const std::vector<markup_node>& nodes, int depth = 0);
    void dispatch(Event& event, bool capture_phase);
    void write_markup(std::string& out) const;
    void detach_listeners();

    computed_style style;
    bool displayed = false;      // has a box in the last layout
    rectf box;                   // border box, document pixels, before scrolling and relative offsets
    std::array<float, 4> padding_edges{}, border_edges{};  // top, right, bottom, left
    float content_extent = 0;    // height of the laid-out content, for scrolling
    float scroll_top = 0;
    Vector2f relative_offset;
    std::vector<text_run> runs;  // text laid out by this block
    std::vector<rectf> fragments;  // an inline element's pieces, one per line

protected:
    ElementDocument* m_document;

private:
    friend class ElementDocument;
    void mark_dirty();
    std::vector<std::unique_ptr<Element>> take_children();

    std::string m_tag;
    std::string m_id;
    std::string m_text;
    std::vector<std::string> m_classes;
    std::vector<std::pair<std::string, std::string>> m_attributes;
    std::vector<declaration> m_inline;
    std::vector<declaration> m_local;
    Element* m_parent = nullptr;
    std::vector<std::unique_ptr<Element>> m_children;
    struct listener_entry {
        std::string type;
        EventListener* listener;
        bool capture;
    };
    std::vector<listener_entry> m_listeners;
};

class ElementDocument : public Element {
public:
    ElementDocument(Context* context, std::string source_path);
    ~ElementDocument() override;

    void Show(ModalFlag modal = ModalFlag::None, FocusFlag focus = FocusFlag::Auto, ScrollFlag scroll = ScrollFlag::Auto);
    void Hide();
    bool IsShown() const { return m_shown; }
    // Restyles and lays out now when anything changed.
    void UpdateDocument();
    Context* GetContext() const { return m_context; }
    const std::string& GetSourceURL() const { return m_source; }

    // ---- the layer's own use --------------------------------------------
    bool load(std::string_view rml, const std::string& base_folder);
    void mark_changed() { m_dirty = true; }
    // Inner markup written into the document's elements since loading (tests count writes with it).
    unsigned long markup_writes() const { return m_markup_writes; }
    void count_markup_write() { ++m_markup_writes; }
    // Removed elements stay allocated until no event is being dispatched, so
    // a listener may replace the markup its own event came from.
    void release(std::vector<std::unique_ptr<Element>> removed);
    void free_released();
    const std::vector<style_sheet>& sheets() const { return m_sheets; }

private:
    Context* m_context;
    std::string m_source;
    std::vector<style_sheet> m_sheets;
    bool m_shown = false;
    bool m_dirty = true;
    unsigned long m_markup_writes = 0;
    Vector2i m_laid_out_size{-1, -1};
    float m_laid_out_ratio = -1;
    std::vector<std::unique_ptr<Element>> m_released;
};

} // namespace Rml
