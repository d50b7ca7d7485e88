// Whole frames drawn by SDL's software renderer and read back, compared with the reference
// images in tests/client/reference/ channel by channel within a small tolerance.
//
// After a change that alters the picture on purpose, look at the new frames and
// regenerate the references with:
//   ZARVOLT_UPDATE_REFERENCES=1 build/default/tests/client/client_frame_reference_test
// A failing comparison writes the frame it drew and a difference image into the build
// folder and prints their paths.
#include <png.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "draw_fixture.h"
#include "frame_scene.h"

namespace {

// Channels may differ by this much (rounding of edges and blends between optimisation
// levels); a pixel beyond it counts as different, and no pixel may be.
constexpr int CHANNEL_TOLERANCE = 4;

struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;
};

bool read_png(const std::string &path, Image &image)
{
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) {
        return false;
    }
    png.format = PNG_FORMAT_RGBA;
    image.width = int(png.width);
    image.height = int(png.height);
    image.rgba.resize(PNG_IMAGE_SIZE(png));
    const bool ok = png_image_finish_read(&png, nullptr, image.rgba.data(), 0, nullptr) != 0;
    png_image_free(&png);
    return ok;
}

bool write_png(const std::string &path, const Image &image)
{
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = png_uint_32(image.width);
    png.height = png_uint_32(image.height);
    png.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(size_t(image.width) * size_t(image.height) * 3);
    for (size_t k = 0; k < rgb.size() / 3; ++k) {
        rgb[3 * k] = image.rgba[4 * k];
        rgb[3 * k + 1] = image.rgba[4 * k + 1];
        rgb[3 * k + 2] = image.rgba[4 * k + 2];
    }
    return png_image_write_to_file(&png, path.c_str(), 0, rgb.data(), 0, nullptr) != 0;
}

// The frame render_frame draws into a w x h software target, as opaque RGBA.
Image draw_frame(int w, int h, float dt)
{
    SoftwareTarget target(w, h);
    EXPECT_TRUE(target.ok()) << SDL_GetError();
    Image image;
    if (!target.ok()) {
        return image;
    }
    render_frame(dt);
    SDL_Surface *pixels = target.read_back();
    EXPECT_NE(pixels, nullptr) << SDL_GetError();
    if (pixels == nullptr) {
        return image;
    }
    image.width = pixels->w;
    image.height = pixels->h;
    image.rgba.resize(size_t(w) * size_t(h) * 4);
    for (int y = 0; y < h; ++y) {
        const uint8_t *row = static_cast<const uint8_t *>(pixels->pixels) + y * pixels->pitch;
        for (int x = 0; x < w; ++x) {
            uint8_t *out = &image.rgba[(size_t(y) * size_t(w) + size_t(x)) * 4];
            out[0] = row[4 * x];
            out[1] = row[4 * x + 1];
            out[2] = row[4 * x + 2];
            out[3] = 255;
        }
    }
    SDL_DestroySurface(pixels);
    return image;
}

// Compares with the named reference, or rewrites it when asked to.
void expect_matches_reference(const Image &frame, const std::string &name)
{
    ASSERT_GT(frame.width, 0);
    const std::string reference_path = std::string(ZARVOLT_REFERENCE_DIR) + "/" + name + ".png";
    const char *update = SDL_getenv("ZARVOLT_UPDATE_REFERENCES");
    if (update != nullptr && update[0] != '\0' && update[0] != '0') {
        ASSERT_TRUE(write_png(reference_path, frame)) << "cannot write " << reference_path;
        std::printf("wrote %s\n", reference_path.c_str());
        return;
    }
    Image reference;
    ASSERT_TRUE(read_png(reference_path, reference)) << "cannot read " << reference_path;
    ASSERT_EQ(reference.width, frame.width);
    ASSERT_EQ(reference.height, frame.height);

    Image diff = frame;
    int differing = 0;
    int worst = 0;
    for (size_t k = 0; k < frame.rgba.size(); k += 4) {
        int pixel_worst = 0;
        for (size_t c = 0; c < 3; ++c) {
            pixel_worst = std::max(pixel_worst, std::abs(int(frame.rgba[k + c]) - int(reference.rgba[k + c])));
        }
        worst = std::max(worst, pixel_worst);
        const bool differs = pixel_worst > CHANNEL_TOLERANCE;
        differing += differs ? 1 : 0;
        // Differences in red over a darkened copy of the frame.
        diff.rgba[k] = differs ? 255 : uint8_t(frame.rgba[k] / 4);
        diff.rgba[k + 1] = differs ? 0 : uint8_t(frame.rgba[k + 1] / 4);
        diff.rgba[k + 2] = differs ? 0 : uint8_t(frame.rgba[k + 2] / 4);
    }
    if (differing == 0) {
        return;
    }
    const std::string actual_path = std::string(ZARVOLT_FAILURE_DIR) + "/" + name + ".actual.png";
    const std::string diff_path = std::string(ZARVOLT_FAILURE_DIR) + "/" + name + ".diff.png";
    SDL_CreateDirectory(ZARVOLT_FAILURE_DIR);
    write_png(actual_path, frame);
    write_png(diff_path, diff);
    ADD_FAILURE() << name << ": " << differing << " pixels differ from " << reference_path << " by more than "
                  << CHANNEL_TOLERANCE << " (worst " << worst << "); this frame is in " << actual_path
                  << ", the differences in red in " << diff_path;
}

class FrameReference : public ::testing::Test {
protected:
    void TearDown() override { leave_match(); }
};

TEST_F(FrameReference, StatusScreens)
{
    struct Case {
        NetState state;
        const char *name;
    };
    const Case cases[] = {
        {NET_CONNECTING, "status_connecting"},
        {NET_FAILED, "status_failed"},
    };
    for (const Case &c : cases) {
        SDL_srand(1);
        cam_extent = 12.0f;
        snapshot_count = 0;
        net_state = c.state;
        now = 0.3;
        expect_matches_reference(draw_frame(640, 160, 1.0f / 60.0f), c.name);
    }
}

TEST_F(FrameReference, MatchInOverdrive)
{
    stage_match(SceneOptions{false});
    expect_matches_reference(draw_frame(640, 360, 1.0f / 60.0f), "match_overdrive");
}

TEST_F(FrameReference, AbsurdArenaRadiusStillDrawsAFrame)
{
    const float radii[] = {NAN, INFINITY, -INFINITY, 1e30f};
    for (float radius : radii) {
        stage_match(SceneOptions{true});
        snapshots[0].arena_radius = radius;
        snapshots[1].arena_radius = radius;
        for (int k = 0; k < 2; ++k) {
            snapshots[k].players[3].x = radius;
            snapshots[k].item_y[12] = radius;
        }
        const Image frame = draw_frame(320, 180, 1.0f / 60.0f);
        EXPECT_EQ(frame.width, 320);
    }
}

} // namespace
