/*
 * Keeps the process-wide list of named contexts and, within each, owns the loaded documents, has
 * them laid out and drawn, and turns mouse input into events. A mouse call first finds the element
 * under the pointer, then sends the event from the root down to it and back up. Hover and press
 * targets are raw pointers, so forget() has to drop them before their elements are freed. Contexts
 * can be created only after Initialise, and drawing needs a render interface.
 */
#include "lib/rml/context.h"

#include "lib/rml/paint.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace Rml {

namespace {

// The contexts are owned here, the render interface is only borrowed. Holding contexts by
// unique_ptr keeps the pointers handed out by CreateContext valid when the vector grows.
struct library_state {
    bool initialised = false;
    RenderInterface* render = nullptr;
    std::vector<std::unique_ptr<Context>> contexts;
};

library_state& library() {
    static library_state s;
    return s;
}

bool contains(const Element* subtree, const Element* e) {
    for (; e; e = e->GetParentNode())
        if (e == subtree) return true;
    return false;
}

} // namespace

Context::Context(std::string name, Vector2i dimensions) : m_name(std::move(name)), m_dimensions(dimensions) {}

Context::~Context() {
    // Destroying documents calls OnDetach on their listeners, so the targets are cleared first and
    // no listener can find a dying element through the context.
    m_hover = m_pressed = nullptr;
    m_documents.clear();
}

void Context::SetDimensions(Vector2i dimensions) { m_dimensions = dimensions; }

void Context::SetDensityIndependentPixelRatio(float ratio) {
    if (ratio > 0) m_dp_ratio = ratio;
}

bool Context::Update() {
    for (auto& d : m_documents) {
        // A listener may call Update while removed elements are still on the dispatch path; those
        // wait for a later Update.
        if (!dispatching()) d->free_released();
        d->UpdateDocument();
    }
    return true;
}

bool Context::Render() {
    RenderInterface* render = library().render;
    if (!render) return false;
    for (auto& d : m_documents) {
        if (!d->IsShown()) continue;
        d->UpdateDocument();
        paint_document(*d, *render);
    }
    return true;
}

ElementDocument* Context::LoadDocument(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return nullptr;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // "ui/menu.rml" gives the folder "ui", and a bare "menu.rml" gives ".".
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    auto document = std::make_unique<ElementDocument>(this, path);
    document->load(text, folder);
    m_documents.push_back(std::move(document));
    return m_documents.back().get();
}

ElementDocument* Context::LoadDocumentFromMemory(std::string_view rml, const std::string& base_folder) {
    auto document = std::make_unique<ElementDocument>(this, std::string());
    document->load(rml, base_folder);
    m_documents.push_back(std::move(document));
    return m_documents.back().get();
}

void Context::UnloadDocument(ElementDocument* document) {
    const auto it = std::find_if(m_documents.begin(), m_documents.end(), [&](const auto& d) { return d.get() == document; });
    // Unloading frees the whole tree at once instead of parking it, so during a dispatch the call
    // does nothing and the document stays loaded.
    if (it == m_documents.end() || dispatching()) return;
    forget(document);
    m_documents.erase(it);
}

ElementDocument* Context::GetDocument(int index) const {
    if (index < 0 || index >= GetNumDocuments()) return nullptr;
    return m_documents[static_cast<size_t>(index)].get();
}

void Context::forget(Element* subtree) {
    if (contains(subtree, m_hover)) m_hover = nullptr;
    if (contains(subtree, m_pressed)) m_pressed = nullptr;
}

Element* Context::element_at(Vector2f point) {
    // Documents are drawn in load order, so the last one loaded is on top and is tested first.
    for (auto it = m_documents.rbegin(); it != m_documents.rend(); ++it) {
        if (!(*it)->IsShown()) continue;
        (*it)->UpdateDocument();
        if (Element* hit = hit_document(**it, point)) return hit;
    }
    return nullptr;
}

void Context::dispatch(const std::string& type, Element* target) {
    if (!target) return;
    // The path is fixed before any listener runs; elements a listener
    // removes stay allocated until the dispatch is over.
    std::vector<Element*> path;
    for (Element* e = target; e; e = e->GetParentNode()) path.push_back(e);
    Event event(type, target, m_mouse);
    // A counter, not a flag: a listener may feed in more mouse input, and dispatching() must hold
    // until the outermost dispatch ends.
    ++m_dispatch_depth;
    for (auto it = path.rbegin(); it != path.rend() && event.IsPropagating(); ++it) (*it)->dispatch(event, true);
    for (auto it = path.begin(); it != path.end() && event.IsPropagating(); ++it) (*it)->dispatch(event, false);
    --m_dispatch_depth;
}

bool Context::ProcessMouseMove(int x, int y, int) {
    m_mouse = {static_cast<float>(x), static_cast<float>(y)};
    Element* hit = element_at(m_mouse);
    if (hit == m_hover) return hit == nullptr;
    Element* old = m_hover;
    // Set before the events go out: if a "mouseout" listener removes the new element, forget()
    // clears m_hover and the "mouseover" dispatch gets null and is skipped.
    m_hover = hit;
    dispatch("mouseout", old);
    dispatch("mouseover", m_hover);
    return m_hover == nullptr;
}

bool Context::ProcessMouseButtonDown(int button, int) {
    Element* hit = element_at(m_mouse);
    if (button == 0) m_pressed = hit;
    dispatch("mousedown", hit);
    return hit == nullptr;
}

bool Context::ProcessMouseButtonUp(int button, int) {
    Element* hit = element_at(m_mouse);
    dispatch("mouseup", hit);
    // The press target may have gone during "mouseup"; forget() cleared it then.
    if (button == 0 && hit && hit == m_pressed) dispatch("click", hit);
    // Cleared wherever the button goes up, so an old press can't pair with a later release.
    if (button == 0) m_pressed = nullptr;
    return hit == nullptr;
}

bool Initialise() {
    library().initialised = true;
    return true;
}

void Shutdown() {
    auto& lib = library();
    lib.contexts.clear();
    // Textures are released through the interface that is still set, so it must outlive this call.
    if (lib.render) release_font_textures(*lib.render);
    reset_fonts();
    lib.initialised = false;
}

void SetRenderInterface(RenderInterface* render) {
    auto& lib = library();
    if (lib.render && lib.render != render) release_font_textures(*lib.render);
    lib.render = render;
}

RenderInterface* GetRenderInterface() { return library().render; }

bool LoadFontFace(const std::string& path, bool fallback_face, int weight) {
    return load_font_face(path, fallback_face, weight);
}

Context* CreateContext(const std::string& name, Vector2i dimensions) {
    auto& lib = library();
    if (!lib.initialised || GetContext(name)) return nullptr;
    lib.contexts.push_back(std::make_unique<Context>(name, dimensions));
    return lib.contexts.back().get();
}

Context* GetContext(const std::string& name) {
    for (auto& c : library().contexts)
        if (c->GetName() == name) return c.get();
    return nullptr;
}

bool RemoveContext(const std::string& name) {
    auto& contexts = library().contexts;
    const auto it = std::find_if(contexts.begin(), contexts.end(), [&](const auto& c) { return c->GetName() == name; });
    if (it == contexts.end()) return false;
    contexts.erase(it);
    return true;
}

} // namespace Rml
