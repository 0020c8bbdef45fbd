#include "tile/NV12Renderer.h"

#include <QOpenGLTexture>

#include <cstring>

namespace {

// Both layouts convert alike: BT.601, the same matrices ffmpeg applies. Limited range
// (Y 16..235, U and V 16..240): Y 16 with U, V 128 is black and Y 235 white. Full range
// (the stream says so; "fullRange" is 1): Y 0 is black and Y 255 white.
#define KVO_YUV_TO_RGB                                                                      \
    "    u = u - 128.0 / 255.0;\n"                                                          \
    "    v = v - 128.0 / 255.0;\n"                                                          \
    "    float yl = 1.164 * (y - 16.0 / 255.0);\n"                                          \
    "    vec3 limited = vec3(yl + 1.596 * v, yl - 0.392 * u - 0.813 * v, yl + 2.017 * u);\n" \
    "    vec3 full = vec3(y + 1.402 * v, y - 0.344136 * u - 0.714136 * v, y + 1.772 * u);\n" \
    "    gl_FragColor = vec4(clamp(mix(limited, full, fullRange), 0.0, 1.0), 1.0);\n"

#define KVO_PRECISION                                                                       \
    "#ifdef GL_ES\n"                                                                        \
    "#ifdef GL_FRAGMENT_PRECISION_HIGH\n"                                                   \
    "precision highp float;\n"                                                              \
    "#else\n"                                                                               \
    "precision mediump float;\n"                                                            \
    "#endif\n"                                                                              \
    "#endif\n"

const char kNV12Vertex[] =
    "attribute vec4 vertexIn;\n"
    "attribute vec4 textureIn;\n"
    "varying vec2 textureOut;\n"
    "void main(void)\n"
    "{\n"
    "    gl_Position = vertexIn;\n"
    "    textureOut = textureIn.xy;\n"
    "}\n";

const char kNV12Fragment[] =
    KVO_PRECISION
    "varying vec2 textureOut;\n"
    "uniform sampler2D textureY;\n"
    "uniform sampler2D textureUV;\n"
    "uniform float fullRange;\n"
    "void main(void)\n"
    "{\n"
    "    float y = texture2D(textureY, textureOut).r;\n"
    "    vec2 uv = texture2D(textureUV, textureOut).rg;\n"
    "    float u = uv.r;\n"
    "    float v = uv.g;\n"
    KVO_YUV_TO_RGB
    "}\n";

const char kPlanarVertex[] =
    "attribute vec4 vertexIn;\n"
    "attribute vec2 textureIn;\n"
    "varying vec2 textureOut;\n"
    "void main(void)\n"
    "{\n"
    "    gl_Position = vertexIn;\n"
    "    textureOut = textureIn;\n"
    "}\n";

const char kPlanarFragment[] =
    KVO_PRECISION
    "varying vec2 textureOut;\n"
    "uniform sampler2D tex_y;\n"
    "uniform sampler2D tex_u;\n"
    "uniform sampler2D tex_v;\n"
    "uniform float fullRange;\n"
    "void main(void)\n"
    "{\n"
    "    float y = texture2D(tex_y, textureOut).r;\n"
    "    float u = texture2D(tex_u, textureOut).r;\n"
    "    float v = texture2D(tex_v, textureOut).r;\n"
    KVO_YUV_TO_RGB
    "}\n";

// Four positions, then four texture coordinates; texture row 0 lands at the top.
const GLfloat kNV12Quad[16] = {
    -1.0f, 1.0f, 1.0f, 1.0f, 1.0f, -1.0f, -1.0f, -1.0f,
    0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f,
};
const GLfloat kPlanarQuad[16] = {
    -1.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f, 1.0f, -1.0f,
    0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f,
};
constexpr int kTexCoordOffset = 8 * sizeof(GLfloat);
constexpr int kStride = 2 * sizeof(GLfloat);

} // namespace

NV12Renderer::~NV12Renderer()
{
    release();
}

void NV12Renderer::initialize()
{
    release();
    initializeOpenGLFunctions();
    initialized_ = true;
    if (isNV12())
        initializeNV12();
    else
        initializePlanar();
    // Every frame covers the whole viewport at one depth: a depth test could only
    // keep later frames out.
    glDisable(GL_DEPTH_TEST);
}

void NV12Renderer::initializeNV12()
{
    nv12Program_.emplace();
    nv12Program_->addCacheableShaderFromSourceCode(QOpenGLShader::Vertex, kNV12Vertex);
    nv12Program_->addCacheableShaderFromSourceCode(QOpenGLShader::Fragment, kNV12Fragment);
    if (!nv12Program_->link())
        qWarning("nv12 program link failed: %s", qPrintable(nv12Program_->log()));

    vbo_.create();
    vbo_.bind();
    vbo_.allocate(kNV12Quad, sizeof(kNV12Quad));

    GLuint ids[2] = {};
    glGenTextures(2, ids);
    idY_ = ids[0];
    idUV_ = ids[1];
}

void NV12Renderer::initializePlanar()
{
    vbo_.create();
    vbo_.bind();
    vbo_.allocate(kPlanarQuad, sizeof(kPlanarQuad));

    auto *vertex = new QOpenGLShader(QOpenGLShader::Vertex);
    auto *fragment = new QOpenGLShader(QOpenGLShader::Fragment);
    planarProgram_ = new QOpenGLShaderProgram;
    vertex->setParent(planarProgram_);
    fragment->setParent(planarProgram_);
    if (!vertex->compileSourceCode(kPlanarVertex))
        qWarning("planar vertex shader: %s", qPrintable(vertex->log()));
    if (!fragment->compileSourceCode(kPlanarFragment))
        qWarning("planar fragment shader: %s", qPrintable(fragment->log()));
    planarProgram_->addShader(vertex);
    planarProgram_->addShader(fragment);
    planarProgram_->bindAttributeLocation("vertexIn", 0);
    planarProgram_->bindAttributeLocation("textureIn", 1);
    if (!planarProgram_->link())
        qWarning("planar program link failed: %s", qPrintable(planarProgram_->log()));
    planarProgram_->bind();
    planarProgram_->enableAttributeArray(0);
    planarProgram_->enableAttributeArray(1);
    planarProgram_->setAttributeBuffer(0, GL_FLOAT, 0, 2, kStride);
    planarProgram_->setAttributeBuffer(1, GL_FLOAT, kTexCoordOffset, 2, kStride);

    locY_ = planarProgram_->uniformLocation("tex_y");
    locU_ = planarProgram_->uniformLocation("tex_u");
    locV_ = planarProgram_->uniformLocation("tex_v");
    locRange_ = planarProgram_->uniformLocation("fullRange");

    textureY_ = new QOpenGLTexture(QOpenGLTexture::Target2D);
    textureU_ = new QOpenGLTexture(QOpenGLTexture::Target2D);
    textureV_ = new QOpenGLTexture(QOpenGLTexture::Target2D);
    textureY_->create();
    textureU_->create();
    textureV_->create();
    idY_ = textureY_->textureId();
    idU_ = textureU_->textureId();
    idV_ = textureV_->textureId();

    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
}

void NV12Renderer::release()
{
    if (!initialized_)
        return;
    initialized_ = false;
    if (idUV_ || (isNV12() && idY_)) {
        const GLuint ids[2] = {idY_, idUV_};
        glDeleteTextures(2, ids);
    }
    delete textureY_;
    delete textureU_;
    delete textureV_;
    textureY_ = textureU_ = textureV_ = nullptr;
    idY_ = idUV_ = idU_ = idV_ = 0;
    delete planarProgram_;
    planarProgram_ = nullptr;
    locY_ = locU_ = locV_ = locRange_ = -1;
    nv12Program_.reset();
    vbo_.destroy();
}

void NV12Renderer::render(const uchar *data, int w, int h)
{
    if (!data || !initialized_ || w <= 0 || h <= 0)
        return;
    glDisable(GL_DEPTH_TEST);
    // Rows are packed: a chroma row of a 426-pixel frame is 213 bytes, and the default
    // alignment of 4 would read every row after the first skewed.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (isNV12())
        renderNV12(data, w, h);
    else
        renderPlanar(data, w, h);
}

void NV12Renderer::renderNV12(const uchar *data, int w, int h)
{
    if (!nv12Program_ || !nv12Program_->isLinked())
        return;
    glClearColor(0.5f, 0.5f, 0.7f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    nv12Program_->bind();
    vbo_.bind();
    nv12Program_->enableAttributeArray("vertexIn");
    nv12Program_->enableAttributeArray("textureIn");
    nv12Program_->setAttributeBuffer("vertexIn", GL_FLOAT, 0, 2, kStride);
    nv12Program_->setAttributeBuffer("textureIn", GL_FLOAT, kTexCoordOffset, 2, kStride);

    glActiveTexture(GL_TEXTURE1);
    upload(idY_, GL_RED, w, h, data);
    // The U/V rows lie w bytes apart and hold w / 2 pairs each. For an odd width a row
    // ends with a byte no pair uses, which no unpack setting of two-byte texels can
    // skip: such rows are packed first, or every row after the first would shift.
    const int pairs = w / 2;
    const int rows = h / 2;
    const uchar *uv = data + qint64(w) * h;
    if (w != 2 * pairs) {
        packedUV_.resize(size_t(2 * pairs) * size_t(rows));
        for (int y = 0; y < rows; ++y)
            std::memcpy(packedUV_.data() + qint64(y) * 2 * pairs, uv + qint64(y) * w, size_t(2 * pairs));
        uv = packedUV_.data();
    }
    glActiveTexture(GL_TEXTURE0);
    upload(idUV_, GL_RG, pairs, rows, uv);

    nv12Program_->setUniformValue("textureUV", 0);
    nv12Program_->setUniformValue("textureY", 1);
    nv12Program_->setUniformValue("fullRange", fullRange_ ? 1.0f : 0.0f);
    glDrawArrays(GL_QUADS, 0, 4);
    nv12Program_->disableAttributeArray("vertexIn");
    nv12Program_->disableAttributeArray("textureIn");
    nv12Program_->release();
}

void NV12Renderer::renderPlanar(const uchar *data, int w, int h)
{
    if (!planarProgram_ || !planarProgram_->isLinked())
        return;
    // Bound once at initialisation; bound again here so nothing drawn in between in
    // this context can leave another program or buffer in place.
    planarProgram_->bind();
    vbo_.bind();
    planarProgram_->enableAttributeArray(0);
    planarProgram_->enableAttributeArray(1);
    planarProgram_->setAttributeBuffer(0, GL_FLOAT, 0, 2, kStride);
    planarProgram_->setAttributeBuffer(1, GL_FLOAT, kTexCoordOffset, 2, kStride);

    // V follows U without a gap: w * h * 5 / 4 for every even size, and still the
    // right place when a cropped picture has an odd side.
    const qint64 luma = qint64(w) * h;
    const qint64 chroma = qint64(w / 2) * (h / 2);
    glActiveTexture(GL_TEXTURE0);
    upload(idY_, GL_RED, w, h, data);
    glActiveTexture(GL_TEXTURE1);
    upload(idU_, GL_RED, w / 2, h / 2, data + luma);
    glActiveTexture(GL_TEXTURE2);
    upload(idV_, GL_RED, w / 2, h / 2, data + luma + chroma);

    glUniform1i(locY_, 0);
    glUniform1i(locU_, 1);
    glUniform1i(locV_, 2);
    glUniform1f(locRange_, fullRange_ ? 1.0f : 0.0f);
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
    glActiveTexture(GL_TEXTURE0);
}

void NV12Renderer::upload(GLuint texture, GLenum format, int w, int h, const uchar *pixels)
{
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GLint(format), w, h, 0, format, GL_UNSIGNED_BYTE, pixels);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}
