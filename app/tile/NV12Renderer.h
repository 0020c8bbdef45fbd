#pragma once
// Draws one decoded YUV 4:2:0 picture over the whole viewport: the planes go up as
// textures and a fragment program turns them into RGB (BT.601, limited or full range as
// the stream says, as ffmpeg's own conversion does). Two layouts, fixed per widget: NV12 (23, the hardware
// decoding path: Y, then U/V interleaved) and planar (0, software decoding: Y, U, V).
// Rows are packed without padding. Every call needs the widget's context current.

#include <QOpenGLBuffer>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>

#include <optional>
#include <vector>

class QOpenGLTexture;

class NV12Renderer : protected QOpenGLFunctions
{
public:
    static constexpr int kPlanar = 0;
    static constexpr int kNV12 = 23;

    NV12Renderer() = default;
    ~NV12Renderer();
    NV12Renderer(const NV12Renderer &) = delete;
    NV12Renderer &operator=(const NV12Renderer &) = delete;

    void setPixelFormat(int format) { pixelFormat_ = format; }
    int pixelFormat() const { return pixelFormat_; }
    bool isNV12() const { return pixelFormat_ != kPlanar; }
    // Full-range planes (0-255) rather than limited (16-235).
    void setFullRange(bool full) { fullRange_ = full; }

    // Makes the programs, the quad and the textures in the current context; a second
    // call (a new context after the widget moved to another window) starts afresh.
    void initialize();
    // data: w x h luma bytes, then the chroma of the layout; nothing when null.
    void render(const uchar *data, int w, int h);
    // Frees what initialize made, while its context is still current.
    void release();

private:
    void initializeNV12();
    void initializePlanar();
    void renderNV12(const uchar *data, int w, int h);
    void renderPlanar(const uchar *data, int w, int h);
    void upload(GLuint texture, GLenum format, int w, int h, const uchar *pixels);

    int pixelFormat_ = kPlanar;
    // Made afresh per context: a program's id does not outlive its context.
    std::optional<QOpenGLShaderProgram> nv12Program_;
    GLuint idY_ = 0;
    GLuint idUV_ = 0;
    GLuint idU_ = 0;
    GLuint idV_ = 0;
    QOpenGLBuffer vbo_{QOpenGLBuffer::VertexBuffer};
    QOpenGLShaderProgram *planarProgram_ = nullptr;
    GLint locY_ = -1;
    GLint locU_ = -1;
    GLint locV_ = -1;
    GLint locRange_ = -1;
    bool fullRange_ = false;
    QOpenGLTexture *textureY_ = nullptr;
    QOpenGLTexture *textureU_ = nullptr;
    QOpenGLTexture *textureV_ = nullptr;
    bool initialized_ = false;
    // U/V rows of an odd-width picture, packed for the upload.
    std::vector<uchar> packedUV_;
};
