#pragma once
// The document side of game_menu, shared by its files.
#include "lib/rml/context.h"
#include "lib/rml/render_sdl.h"

#include <SDL3/SDL.h>

#include <memory>

class game_menu;

// Hover and click on the menu document come back to the menu through it.
class menu_listener : public Rml::EventListener {
public:
    ~menu_listener() override = default;
    void ProcessEvent(Rml::Event& event) override;
    void OnAttach(Rml::Element*) override {}
    void OnDetach(Rml::Element*) override {}

    game_menu* menu = nullptr;
};

struct menu_backend {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    std::unique_ptr<Rml::RenderInterface_SDL> render;
    Rml::Context* context = nullptr;           // owned by the document layer
    Rml::ElementDocument* menu = nullptr;      // owned by the context
    Rml::ElementDocument* overlay = nullptr;
    menu_listener listener;
};

// The element with the id in the document, or nullptr (also for no document).
Rml::Element* menu_element(Rml::ElementDocument* document, const char* id);
// Writes markup into an element when there is one.
void set_markup(Rml::ElementDocument* document, const char* id, const std::string& markup);
