/*
 * Draws a laid-out document through the render interface and finds the element under a point. Both
 * jobs walk the element tree from the document's box, carrying an offset t that gathers relative
 * offsets and scroll positions, and rely on the boxes, text runs and fragments that are already
 * stored in the elements. The painter draws a box, then its inline backgrounds, its text and its
 * block-level descendants. The hit tester asks in the opposite order, so what is painted later is
 * found first; a change to one order needs the same change in the other.
 */
#include "lib/rml/paint.h"

#include "lib/rml/element.h"
#include "lib/rml/font.h"
#include "lib/rml/render_interface.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace Rml {

namespace {

Colourb premultiply(Colourb c) {
    // Adding 127 rounds to the nearest value instead of down: 3 at alpha 128 gives (384 + 127) /
    // 255 = 2, where plain division would give 1.
    const auto mul = [&](uint8_t v) { return static_cast<uint8_t>((v * c.alpha + 127) / 255); };
    return {mul(c.red), mul(c.green), mul(c.blue), c.alpha};
}

// Decides which pass handles an element. An absolute element counts as block-level whatever its
// display, so it is handled by box() and left out of the inline passes.
bool block_level(const Element& e) {
    return !e.is_text() && (e.style.display == display_kind::block || e.style.position == position_kind::absolute);
}

// Edges rather than a size, so that two clips intersect by taking the larger left and top and the
// smaller right and bottom.
struct clip {
    float left, top, right, bottom;
};

class painter {
public:
    explicit painter(RenderInterface& render) : m_render(render) {}

    void box(Element& e, Vector2f t) {
        // An element that is not displayed drops its whole subtree, while one that is merely
        // invisible skips its own drawing and still lets visible descendants paint.
        if (!e.displayed) return;
        t.x += e.relative_offset.x;
        t.y += e.relative_offset.y;
        const auto& s = e.style;
        if (s.visible) {
            const rectf b{e.box.x + t.x, e.box.y + t.y, e.box.width, e.box.height};
            fill(b, s.background);
            if (s.border_colour.alpha) {
                // Widths are indexed top, right, bottom, left. The top and bottom strips take the
                // full width and the side strips fit between them, so a translucent border is not
                // blended twice at the corners.
                fill({b.x, b.y, b.width, s.border[0]}, s.border_colour);
                fill({b.x, b.y + b.height - s.border[2], b.width, s.border[2]}, s.border_colour);
                fill({b.x, b.y + s.border[0], s.border[3], b.height - s.border[0] - s.border[2]}, s.border_colour);
                fill({b.x + b.width - s.border[1], b.y + s.border[0], s.border[1], b.height - s.border[0] - s.border[2]},
                     s.border_colour);
            }
        }
        const std::optional<clip> saved = m_clip;
        if (s.scrolls) {
            // The clip lies inside the borders and is narrowed by the enclosing one, so nested
            // scrolling content cannot show outside the outer container: 50 to 150 within 0 to 100
            // leaves 50 to 100.
            const clip mine{e.box.x + t.x + s.border[3], e.box.y + t.y + s.border[0],
                            e.box.x + t.x + e.box.width - s.border[1], e.box.y + t.y + e.box.height - s.border[2]};
            m_clip = m_clip ? clip{std::max(mine.left, m_clip->left), std::max(mine.top, m_clip->top),
                                   std::min(mine.right, m_clip->right), std::min(mine.bottom, m_clip->bottom)}
                            : mine;
            apply_clip();
            // Applied after the element's own background and border are drawn, so these stay in
            // place while the content moves.
            t.y -= e.scroll_top;
        }
        inline_backgrounds(e, t);
        text(e, t);
        children(e, t);
        if (s.scrolls) {
            // Siblings painted next must get the enclosing clip back, or no clip if there was
            // none.
            m_clip = saved;
            apply_clip();
        }
    }

private:
    void apply_clip() {
        if (!m_clip) {
            m_render.EnableScissorRegion(false);
            return;
        }
        // Rounds outwards to keep partly covered pixels: 10.4 to 20.2 becomes 10 to 21, a width of
        // 11.
        const int l = static_cast<int>(std::floor(m_clip->left)), top = static_cast<int>(std::floor(m_clip->top));
        const int r = static_cast<int>(std::ceil(m_clip->right)), b = static_cast<int>(std::ceil(m_clip->bottom));
        m_render.EnableScissorRegion(true);
        // Clips that do not overlap intersect to a right edge left of the left edge; the size is
        // then held at 0 instead of going negative.
        m_render.SetScissorRegion({l, top, std::max(0, r - l), std::max(0, b - top)});
    }

    void fill(rectf r, Colourb colour) {
        if (!colour.alpha || r.width <= 0 || r.height <= 0) return;
        const Colourb c = premultiply(colour);
        // Edges are rounded, not sizes, so neighbouring rectangles that share an edge meet without
        // a gap or overlap: an edge at 10.5 becomes 11 for both.
        const float x0 = std::round(r.x), y0 = std::round(r.y);
        const float x1 = std::round(r.x + r.width), y1 = std::round(r.y + r.height);
        const Vertex v[4] = {{{x0, y0}, c, {}}, {{x1, y0}, c, {}}, {{x1, y1}, c, {}}, {{x0, y1}, c, {}}};
        static constexpr int indices[6] = {0, 1, 2, 0, 2, 3};
        m_render.RenderGeometry(v, 4, indices, 6, 0);
    }

    // Backgrounds of inline elements, one piece per line, under the text.
    void inline_backgrounds(Element& e, Vector2f t) {
        for (const auto& child : e.children()) {
            if (child->is_text() || block_level(*child) || !child->displayed) continue;
            if (child->style.visible)
                for (const auto& f : child->fragments) fill({f.x + t.x, f.y + t.y, f.width, f.height}, child->style.background);
            // Nested inline elements are filled after their parent, so their backgrounds lie on
            // top of it.
            inline_backgrounds(*child, t);
        }
    }

    // The runs are held by the box, while colour and visibility come from each run's owner.
    // Geometry is gathered for all runs first, so there is one draw call per batch instead of one
    // per run.
    void text(Element& e, Vector2f t) {
        std::vector<text_geometry> batches;
        for (const auto& run : e.runs) {
            if (!run.owner->style.visible || !run.owner->style.colour.alpha) continue;
            add_text_geometry(run.font, run.text, run.x + t.x, run.baseline + t.y, premultiply(run.owner->style.colour),
                              batches);
        }
        for (auto& batch : batches) {
            const TextureHandle texture = atlas_texture(batch.page, m_render);
            m_render.RenderGeometry(batch.vertices.data(), static_cast<int>(batch.vertices.size()), batch.indices.data(),
                                    static_cast<int>(batch.indices.size()), texture);
        }
    }

    // Block-level descendants, through inline elements, in tree order.
    void children(Element& e, Vector2f t) {
        for (const auto& child : e.children()) {
            if (child->is_text() || !child->displayed) continue;
            if (block_level(*child)) box(*child, t);
            else children(*child, t);
        }
    }

    RenderInterface& m_render;
    std::optional<clip> m_clip;
};

class hit_tester {
public:
    explicit hit_tester(Vector2f p) : m_point(p) {}

    Element* box(Element& e, Vector2f t) {
        if (!e.displayed) return nullptr;
        t.x += e.relative_offset.x;
        t.y += e.relative_offset.y;
        const rectf b{e.box.x + t.x, e.box.y + t.y, e.box.width, e.box.height};
        Vector2f inner = t;
        bool inside_clip = true;
        if (e.style.scrolls) {
            // Scrolled-out content must not be hit, so a point outside the container's box skips
            // its descendants. Without scrolling they are searched even when the point misses this
            // box, because they may overflow it.
            inside_clip = b.contains(m_point);
            inner.y -= e.scroll_top;
        }
        if (inside_clip) {
            if (Element* hit = children(e, inner)) return hit;
            if (Element* hit = text(e, inner)) return hit;
        }
        // Uses the rectangle computed before scrolling, matching the way the box itself is
        // painted.
        return e.style.visible && b.contains(m_point) ? &e : nullptr;
    }

private:
    Element* children(Element& e, Vector2f t) {
        const auto& list = e.children();
        // Later siblings are painted over earlier ones, so the search starts from the last.
        for (auto it = list.rbegin(); it != list.rend(); ++it) {
            Element& child = **it;
            if (child.is_text() || !child.displayed) continue;
            Element* hit = block_level(child) ? box(child, t) : children(child, t);
            if (hit) return hit;
        }
        return nullptr;
    }

    // The deepest inline element whose text or fragment is under the point.
    Element* text(Element& e, Vector2f t) {
        for (auto it = e.runs.rbegin(); it != e.runs.rend(); ++it) {
            const rectf r{it->x + t.x, it->top + t.y, it->width, it->height};
            // Text is tried before fragments because it is painted over the inline backgrounds.
            if (it->owner->style.visible && r.contains(m_point)) return it->owner;
        }
        return inline_fragments(e, t);
    }

    Element* inline_fragments(Element& e, Vector2f t) {
        const auto& list = e.children();
        for (auto it = list.rbegin(); it != list.rend(); ++it) {
            Element& child = **it;
            if (child.is_text() || block_level(child) || !child.displayed) continue;
            if (Element* deeper = inline_fragments(child, t)) return deeper;
            // Tested after the descent, so a visible element inside an invisible one can still be
            // hit.
            if (!child.style.visible) continue;
            for (const auto& f : child.fragments)
                if (rectf{f.x + t.x, f.y + t.y, f.width, f.height}.contains(m_point)) return &child;
        }
        return nullptr;
    }

    Vector2f m_point;
};

} // namespace

void paint_document(ElementDocument& document, RenderInterface& render) {
    painter p(render);
    p.box(document, {});
    // Leaves the scissor off for whatever the caller draws next, even when no scroll container was
    // painted.
    render.EnableScissorRegion(false);
}

Element* hit_document(ElementDocument& document, Vector2f point) {
    hit_tester h(point);
    // The document's own box lets the pointer through to the documents under it.
    Element* hit = h.box(document, {});
    return hit == &document ? nullptr : hit;
}

} // namespace Rml
