// Draws Dear ImGui's output with an SDL_Renderer, through SDL_RenderGeometryRaw. The layer's own
// small renderer backend: it needs nothing beyond SDL and ImGui's draw-data interface.
#pragma once

#include <SDL.h>

struct ImDrawData;

// Remembers the renderer and announces the backend to ImGui (a context must exist).
bool imgui_sdl_renderer_init(SDL_Renderer* renderer);
// Releases the font texture and forgets the renderer.
void imgui_sdl_renderer_shutdown();
// Builds the font texture when there is none yet; called before each ImGui::NewFrame.
bool imgui_sdl_renderer_new_frame();
// Drops the font texture (the renderer may have lost its contents); the next frame builds it again.
void imgui_sdl_renderer_invalidate();
// Renders a finished frame into the renderer's current target, leaving the renderer's viewport,
// clip rectangle and scale as they were.
void imgui_sdl_renderer_render(ImDrawData* draw_data);
