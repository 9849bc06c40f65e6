#pragma once
// The layer's entry points: start and stop, font faces, the render
// interface, and named contexts that hold documents, lay them out at a size
// and density, draw them and route the mouse to them.
#include "lib/rml/element.h"
#include "lib/rml/font.h"
#include "lib/rml/render_interface.h"
#include "lib/rml/types.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Rml {

class Context {
public:
    Context(std::string name, Vector2i dimensions);
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    const std::string& GetName() const { return m_name; }
    void SetDimensions(Vector2i dimensions);
    Vector2i GetDimensions() const { return m_dimensions; }
    // Pixels per density-independent pixel ("dp" lengths).
    void SetDensityIndependentPixelRatio(float ratio);
    float GetDensityIndependentPixelRatio() const { return m_dp_ratio; }

    // Restyles and lays out whatever changed; frees removed elements.
    bool Update();
    // Draws the shown documents in load order; nothing at all when none is shown.
    bool Render();

    // nullptr when the file can't be read.
    ElementDocument* LoadDocument(const std::string& path);
    ElementDocument* LoadDocumentFromMemory(std::string_view rml, const std::string& base_folder = ".");
    void UnloadDocument(ElementDocument* document);
    int GetNumDocuments() const { return static_cast<int>(m_documents.size()); }
    ElementDocument* GetDocument(int index) const;

    // Mouse input in context pixels. "mouseover" goes to an element when the
    // pointer enters it, "mouseout" when it leaves, "mousedown", "mouseup",
    // and "click" when button 0 goes up over the element it went down on; all bubble.
    bool ProcessMouseMove(int x, int y, int key_modifiers);
    bool ProcessMouseButtonDown(int button, int key_modifiers);
    bool ProcessMouseButtonUp(int button, int key_modifiers);
    Element* GetHoverElement() const { return m_hover; }
    // The top element drawn at a point of the shown documents, or nullptr.
    Element* element_at(Vector2f point);

    // An element and its subtree are leaving: forget them as hover or press targets.
    void forget(Element* subtree);
    bool dispatching() const { return m_dispatch_depth > 0; }

private:
    void dispatch(const std::string& type, Element* target);

    std::string m_name;
    Vector2i m_dimensions;
    float m_dp_ratio = 1;
    std::vector<std::unique_ptr<ElementDocument>> m_documents;
    Element* m_hover = nullptr;
    Element* m_pressed = nullptr;
    Vector2f m_mouse{-1, -1};
    int m_dispatch_depth = 0;
};

bool Initialise();
void Shutdown();
void SetRenderInterface(RenderInterface* render);
RenderInterface* GetRenderInterface();
bool LoadFontFace(const std::string& path, bool fallback_face = false, int weight = automatic_weight);
// nullptr without Initialise or when the name is taken.
Context* CreateContext(const std::string& name, Vector2i dimensions);
Context* GetContext(const std::string& name);
bool RemoveContext(const std::string& name);

} // namespace Rml
