// ImGui's vertices are 20 bytes (position, texture coordinate, RGBA colour), which SDL's raw
// geometry call takes as three strided arrays, so nothing is copied.
#include "imgui_sdl_renderer.h"

#include <algorithm>
#include <cstddef>

#include "imgui.h"

namespace {

// Borrowed from init and never destroyed here; null means the backend is not running.
SDL_Renderer* g_imgui_renderer;
// Owned here. Null means the font atlas still has to be uploaded, which the next new_frame does.
SDL_Texture* g_imgui_font_texture;

static_assert(sizeof(ImDrawIdx) == 2 || sizeof(ImDrawIdx) == 4, "SDL takes 16- or 32-bit indices");
static_assert(sizeof(ImU32) == sizeof(SDL_Color), "ImGui's RGBA colour is SDL's byte order");

struct RendererState {
    SDL_Rect viewport;
    SDL_Rect clip;
    SDL_bool clip_enabled;
    float scale_x, scale_y;
};

// The clip's on/off state is kept beside its rectangle, because the rectangle alone does not say
// whether clipping was on.
RendererState save_renderer_state(SDL_Renderer* renderer) {
    RendererState state{};
    SDL_RenderGetViewport(renderer, &state.viewport);
    state.clip_enabled = SDL_RenderIsClipEnabled(renderer);
    SDL_RenderGetClipRect(renderer, &state.clip);
    SDL_RenderGetScale(renderer, &state.scale_x, &state.scale_y);
    return state;
}

void restore_renderer_state(SDL_Renderer* renderer, const RendererState& state) {
    // The scale goes back first, because SDL reads and writes the viewport and clip in scaled
    // units. A 100-pixel viewport saved at scale 2 reads as 50 and would come back as 50 pixels if
    // set while the scale was 1.
    SDL_RenderSetScale(renderer, state.scale_x, state.scale_y);
    SDL_RenderSetViewport(renderer, &state.viewport);
    SDL_RenderSetClipRect(renderer, state.clip_enabled ? &state.clip : nullptr);
}

// ImGui draws in display units; the framebuffer scale maps them to pixels.
void setup_render_state(SDL_Renderer* renderer, const ImDrawData* draw_data) {
    SDL_RenderSetViewport(renderer, nullptr);
    SDL_RenderSetClipRect(renderer, nullptr);
    const ImVec2 scale = draw_data->FramebufferScale;
    // A scale that is zero or negative falls back to 1, so an unset framebuffer scale still draws.
    SDL_RenderSetScale(renderer, scale.x > 0 ? scale.x : 1.0f, scale.y > 0 ? scale.y : 1.0f);
}

// The command's clip rectangle in display units, cut to the display; false when nothing is left.
bool command_clip_rect(const ImDrawData* draw_data, const ImDrawCmd& cmd, SDL_Rect* out) {
    const ImVec2 origin = draw_data->DisplayPos;
    const ImVec2 size = draw_data->DisplaySize;
    // Clip rectangles share the coordinate space of DisplayPos, so the origin is taken off before
    // cutting. With the origin at x = 100 and a display 800 wide, a clip from 90 to 300 becomes
    // -10 to 200, is cut to 0 to 200, and gives a width of 200.
    const float x0 = std::max(cmd.ClipRect.x - origin.x, 0.0f);
    const float y0 = std::max(cmd.ClipRect.y - origin.y, 0.0f);
    const float x1 = std::min(cmd.ClipRect.z - origin.x, size.x);
    const float y1 = std::min(cmd.ClipRect.w - origin.y, size.y);
    if (x1 <= x0 || y1 <= y0) return false;
    *out = SDL_Rect{int(x0), int(y0), int(x1 - x0), int(y1 - y0)};
    return true;
}

void draw_command(SDL_Renderer* renderer, const ImDrawList& list, const ImDrawCmd& cmd) {
    // The command's indices count from its own vertex offset, so the base pointer moves there and
    // the vertex count shrinks to match. An offset at or past the end leaves no vertices, and the
    // command is dropped.
    if (cmd.VtxOffset >= unsigned(list.VtxBuffer.Size)) return;
    const ImDrawVert* vertices = list.VtxBuffer.Data + cmd.VtxOffset;
    const int vertex_count = list.VtxBuffer.Size - int(cmd.VtxOffset);
    const ImDrawIdx* indices = list.IdxBuffer.Data + cmd.IdxOffset;
    auto* texture = static_cast<SDL_Texture*>(cmd.GetTexID());
    const auto* base = reinterpret_cast<const unsigned char*>(vertices);
    SDL_RenderGeometryRaw(
        renderer, texture, reinterpret_cast<const float*>(base + offsetof(ImDrawVert, pos)),
        int(sizeof(ImDrawVert)),
        reinterpret_cast<const SDL_Color*>(base + offsetof(ImDrawVert, col)),
        int(sizeof(ImDrawVert)), reinterpret_cast<const float*>(base + offsetof(ImDrawVert, uv)),
        int(sizeof(ImDrawVert)), vertex_count, indices, int(cmd.ElemCount), int(sizeof(ImDrawIdx)));
}

void draw_list(SDL_Renderer* renderer, const ImDrawData* draw_data, const ImDrawList& list) {
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
        // This value is a marker and not a real function, so it must be caught before the general
        // callback branch would call it.
        if (cmd.UserCallback == ImDrawCallback_ResetRenderState) {
            setup_render_state(renderer, draw_data);
            continue;
        }
        if (cmd.UserCallback) {
            cmd.UserCallback(&list, &cmd);
            continue;
        }
        SDL_Rect clip;
        if (cmd.ElemCount == 0 || !command_clip_rect(draw_data, cmd, &clip)) continue;
        // Skips a command whose indices run past the buffer: with 100 indices, offset 90 and count
        // 12 reach 102.
        if (cmd.IdxOffset + cmd.ElemCount > unsigned(list.IdxBuffer.Size)) continue;
        // Set anew for each drawn command, so no clip carries over from the one before.
        SDL_RenderSetClipRect(renderer, &clip);
        draw_command(renderer, list, cmd);
    }
}

} // namespace

// Needs a live ImGui context, since it registers the backend there. The vertex-offset flag lets
// ImGui split a large list into commands with their own base, so 16-bit indices can serve more
// than 65536 vertices; draw_command relies on that offset.
bool imgui_sdl_renderer_init(SDL_Renderer* renderer) {
    if (!renderer || !ImGui::GetCurrentContext()) return false;
    g_imgui_renderer = renderer;
    g_imgui_font_texture = nullptr;
    ImGuiIO& io = ImGui::GetIO();
    io.BackendRendererName = "palewick_sdl_renderer";
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    return true;
}

// Call this while the SDL renderer still exists, because destroying a renderer also frees its
// textures. The ImGui context may already be gone, in which case only the backend's own state is
// cleared.
void imgui_sdl_renderer_shutdown() {
    if (g_imgui_font_texture) SDL_DestroyTexture(g_imgui_font_texture);
    g_imgui_font_texture = nullptr;
    if (ImGui::GetCurrentContext()) {
        ImGuiIO& io = ImGui::GetIO();
        io.Fonts->SetTexID(nullptr);
        io.BackendRendererName = nullptr;
        io.BackendFlags &= ~ImGuiBackendFlags_RendererHasVtxOffset;
    }
    g_imgui_renderer = nullptr;
}

// Uploads the font atlas on the first call and returns at once on later ones. The texture is
// recorded only after the upload has worked, so a failed frame returns false and the next call
// tries again.
bool imgui_sdl_renderer_new_frame() {
    if (g_imgui_font_texture) return true;
    if (!g_imgui_renderer || !ImGui::GetCurrentContext()) return false;
    ImGuiIO& io = ImGui::GetIO();
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    SDL_Texture* texture = SDL_CreateTexture(g_imgui_renderer, SDL_PIXELFORMAT_RGBA32,
                                             SDL_TEXTUREACCESS_STATIC, width, height);
    if (!texture) return false;
    // The pitch is four bytes per pixel, so an atlas 512 wide has rows of 2048 bytes.
    if (SDL_UpdateTexture(texture, nullptr, pixels, width * 4) != 0) {
        SDL_DestroyTexture(texture);
        return false;
    }
    SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
    SDL_SetTextureScaleMode(texture, SDL_ScaleModeLinear);
    g_imgui_font_texture = texture;
    io.Fonts->SetTexID(texture);
    return true;
}

// Drops the texture but keeps the renderer, so the next new_frame builds the atlas again. Clearing
// the ID as well keeps ImGui from handing out a destroyed texture.
void imgui_sdl_renderer_invalidate() {
    if (g_imgui_font_texture) SDL_DestroyTexture(g_imgui_font_texture);
    g_imgui_font_texture = nullptr;
    if (ImGui::GetCurrentContext()) ImGui::GetIO().Fonts->SetTexID(nullptr);
}

void imgui_sdl_renderer_render(ImDrawData* draw_data) {
    SDL_Renderer* renderer = g_imgui_renderer;
    if (!renderer || !draw_data || !draw_data->Valid) return;
    // An empty display has nothing to show, so the renderer's state is not even touched.
    if (draw_data->DisplaySize.x <= 0 || draw_data->DisplaySize.y <= 0) return;
    // The caller's viewport, clip and scale are saved before the first change and put back after
    // the last list, so its own drawing goes on as before.
    const RendererState saved = save_renderer_state(renderer);
    setup_render_state(renderer, draw_data);
    for (int i = 0; i < draw_data->CmdListsCount; ++i)
        draw_list(renderer, draw_data, *draw_data->CmdLists[i]);
    restore_renderer_state(renderer, saved);
}
