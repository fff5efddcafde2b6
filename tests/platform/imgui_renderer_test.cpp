// The layer's own ImGui renderer backend, drawing ImGui's draw data into a software renderer on a
// plain surface (no window): shapes, clipping, text from the font texture, meshes of more than 64K
// vertices, the framebuffer scale, and the renderer's own state left as it was.
#include <gtest/gtest.h>

#include <SDL.h>

#include "imgui.h"
#include "imgui_sdl_renderer.h"

namespace {

// Both sizes must stay even: the framebuffer scale test halves them and relies on 160 by 100
// display units at scale 2 covering the surface exactly.
constexpr int kWidth = 320;
constexpr int kHeight = 200;
// IM_COL32 takes red, green, blue and alpha in that order, while pixel() returns ARGB, so kRed
// reads back as 0xFFFF0000 and kBlue as 0xFF0000FF.
constexpr ImU32 kRed = IM_COL32(255, 0, 0, 255);
constexpr ImU32 kBlue = IM_COL32(0, 0, 255, 255);

class ImGuiRendererTest : public testing::Test {
  protected:
    // The backend is started last because it needs the SDL renderer and a current ImGui context. A
    // failed assertion returns at once and leaves the later pieces null, which is why TearDown
    // tests both pointers.
    void SetUp() override {
        surface_ = SDL_CreateRGBSurfaceWithFormat(0, kWidth, kHeight, 32, SDL_PIXELFORMAT_ARGB8888);
        ASSERT_NE(surface_, nullptr);
        // The software renderer draws straight into the surface's memory, so pixel() can look at
        // results without reading back from a window.
        renderer_ = SDL_CreateSoftwareRenderer(surface_);
        ASSERT_NE(renderer_, nullptr);
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // A null name keeps ImGui from loading or writing a settings file, so no layout carries
        // over between runs.
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(kWidth, kHeight);
        io.DeltaTime = 1.0f / 60;
        ASSERT_TRUE(imgui_sdl_renderer_init(renderer_));
    }
    void TearDown() override {
        // Teardown runs in reverse: the backend goes while its context and renderer still exist,
        // and the renderer goes before the surface it draws into.
        imgui_sdl_renderer_shutdown();
        ImGui::DestroyContext();
        if (renderer_) SDL_DestroyRenderer(renderer_);
        if (surface_) SDL_FreeSurface(surface_);
    }
    // Clears to black, lets `draw` fill the foreground list of one ImGui frame, and renders it.
    template <typename Draw> void render(Draw draw) {
        SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
        SDL_RenderClear(renderer_);
        // A failed assertion here leaves only render(), not the calling test, whose own pixel
        // checks still run.
        ASSERT_TRUE(imgui_sdl_renderer_new_frame());
        ImGui::NewFrame();
        draw(ImGui::GetForegroundDrawList());
        ImGui::Render();
        imgui_sdl_renderer_render(ImGui::GetDrawData());
        // SDL may queue draw commands, and presenting flushes them; until then the surface can
        // still hold the old picture.
        SDL_RenderPresent(renderer_);
    }
    // Rows are stepped in bytes by the pitch, which may be larger than width times 4, and only
    // then indexed as 32-bit pixels. Alpha is forced to 0xFF, so tests compare colour alone. The
    // coordinates must lie inside the surface.
    uint32_t pixel(int x, int y) const {
        const auto* row = static_cast<const uint8_t*>(surface_->pixels) + y * surface_->pitch;
        return reinterpret_cast<const uint32_t*>(row)[x] | 0xFF000000u;
    }
    SDL_Surface* surface_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
};

TEST_F(ImGuiRendererTest, ShapesClippingAndText) {
    render([](ImDrawList* list) {
        list->AddRectFilled(ImVec2(10, 10), ImVec2(50, 50), kRed);
        // The blue rectangle spans x 90 to 160 and y 0 to 60, so without clipping it would also
        // cover the two probes at (95, 25) and (115, 45).
        list->PushClipRect(ImVec2(100, 10), ImVec2(130, 40));
        list->AddRectFilled(ImVec2(90, 0), ImVec2(160, 60), kBlue); // only the clip shows
        list->PopClipRect();
        list->AddText(ImVec2(200, 100), IM_COL32_WHITE, "MMMM");
    });
    EXPECT_EQ(pixel(30, 30), 0xFFFF0000u);
    EXPECT_EQ(pixel(9, 30), 0xFF000000u);
    // The right edge is exclusive: a rectangle from 10 to 50 fills pixels 10 through 49.
    EXPECT_EQ(pixel(50, 30), 0xFF000000u);
    EXPECT_EQ(pixel(115, 25), 0xFF0000FFu);
    EXPECT_EQ(pixel(95, 25), 0xFF000000u) << "left of the clip rectangle";
    EXPECT_EQ(pixel(115, 45), 0xFF000000u) << "below the clip rectangle";
    int lit = 0;
    // Counting lit pixels in a 40 by 16 box avoids depending on exact glyph shapes or
    // antialiasing.
    for (int y = 100; y < 116; ++y)
        for (int x = 200; x < 240; ++x)
            lit += (pixel(x, y) & 0xFFFFFF) != 0;
    EXPECT_GT(lit, 20) << "glyphs from the font texture";
    EXPECT_NE(ImGui::GetIO().Fonts->TexID, nullptr);
}

TEST_F(ImGuiRendererTest, MeshesBeyond64KVerticesUseVertexOffsets) {
    // ImGui starts a new vertex range in a large list only if the backend announces this flag.
    EXPECT_NE(ImGui::GetIO().BackendFlags & ImGuiBackendFlags_RendererHasVtxOffset, 0);
    bool offset_used = false;
    render([&](ImDrawList* list) {
        // 20,000 one-pixel quads: 80,000 vertices, beyond what 16-bit indices reach.
        for (int i = 0; i < 20000; ++i) {
            // The quads fill 200 columns and 100 rows. Quad 19,998 lands at (198, 99), is even and
            // so red, and its first vertex is number 79,992, past the 16-bit limit of 65,535.
            const float x = float(i % 200), y = float(i / 200);
            list->AddRectFilled(ImVec2(x, y), ImVec2(x + 1, y + 1), (i % 2) ? kBlue : kRed);
        }
        // A nonzero offset proves that the list really was split, so the pixel checks below
        // exercise the second range.
        for (const ImDrawCmd& cmd : list->CmdBuffer)
            offset_used = offset_used || cmd.VtxOffset != 0;
    });
    EXPECT_TRUE(offset_used);
    EXPECT_EQ(pixel(0, 0), 0xFFFF0000u);
    EXPECT_EQ(pixel(1, 0), 0xFF0000FFu);
    EXPECT_EQ(pixel(198, 99), 0xFFFF0000u) << "quad 19,998, drawn from the second vertex range";
    EXPECT_EQ(pixel(199, 99), 0xFF0000FFu);
    EXPECT_EQ(pixel(0, 100), 0xFF000000u);
}

TEST_F(ImGuiRendererTest, FramebufferScaleAndRendererStateKept) {
    ImGui::GetIO().DisplaySize = ImVec2(kWidth / 2, kHeight / 2);
    ImGui::GetIO().DisplayFramebufferScale = ImVec2(2, 2);
    // Both rectangles exclude the area drawn below. The red one, 100 to 120 by 50 to 60 in display
    // units, becomes 200 to 240 by 100 to 120 in pixels.
    const SDL_Rect viewport{5, 5, 100, 100}, clip{10, 10, 20, 20};
    SDL_RenderSetViewport(renderer_, &viewport);
    SDL_RenderSetClipRect(renderer_, &clip);
    ASSERT_TRUE(imgui_sdl_renderer_new_frame());
    ImGui::NewFrame();
    ImGui::GetForegroundDrawList()->AddRectFilled(ImVec2(100, 50), ImVec2(120, 60), kRed);
    ImGui::Render();
    imgui_sdl_renderer_render(ImGui::GetDrawData());
    SDL_RenderPresent(renderer_);
    EXPECT_EQ(pixel(210, 110), 0xFFFF0000u) << "display units doubled, outside the old viewport";
    EXPECT_EQ(pixel(195, 110), 0xFF000000u);
    SDL_Rect after{};
    SDL_RenderGetViewport(renderer_, &after);
    EXPECT_TRUE(SDL_RectEquals(&after, &viewport));
    SDL_RenderGetClipRect(renderer_, &after);
    EXPECT_TRUE(SDL_RectEquals(&after, &clip));
    float sx = 0, sy = 0;
    SDL_RenderGetScale(renderer_, &sx, &sy);
    EXPECT_EQ(sx, 1.0f);
    EXPECT_EQ(sy, 1.0f);
}

TEST_F(ImGuiRendererTest, FontTextureIsRebuiltAfterInvalidation) {
    render([](ImDrawList* list) { list->AddText(ImVec2(10, 10), IM_COL32_WHITE, "MMMM"); });
    // The first frame made a texture, so there is one to drop here; the next frame has to supply
    // another before text can show.
    imgui_sdl_renderer_invalidate();
    EXPECT_EQ(ImGui::GetIO().Fonts->TexID, nullptr);
    render([](ImDrawList* list) { list->AddText(ImVec2(10, 10), IM_COL32_WHITE, "MMMM"); });
    EXPECT_NE(ImGui::GetIO().Fonts->TexID, nullptr);
    int lit = 0;
    // render() clears first, so pixels lit here come from the second frame.
    for (int y = 10; y < 26; ++y)
        for (int x = 10; x < 50; ++x)
            lit += (pixel(x, y) & 0xFFFFFF) != 0;
    EXPECT_GT(lit, 20);
}

TEST_F(ImGuiRendererTest, NothingHappensWithoutDrawDataOrDisplay) {
    imgui_sdl_renderer_render(nullptr);
    render([](ImDrawList* list) { list->AddRectFilled(ImVec2(0, 0), ImVec2(10, 10), kRed); });
    ImGui::GetIO().DisplaySize = ImVec2(0, 0);
    // This wipes the red square of the valid frame, so red at (5, 5) could only come from the
    // zero-sized one.
    SDL_RenderClear(renderer_);
    ASSERT_TRUE(imgui_sdl_renderer_new_frame());
    ImGui::NewFrame();
    ImGui::GetForegroundDrawList()->AddRectFilled(ImVec2(0, 0), ImVec2(10, 10), kRed);
    ImGui::Render();
    imgui_sdl_renderer_render(ImGui::GetDrawData());
    SDL_RenderPresent(renderer_);
    EXPECT_EQ(pixel(5, 5), 0xFF000000u) << "a zero-sized display draws nothing";
}

} // namespace
