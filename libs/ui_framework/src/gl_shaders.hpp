// GLSL 3.30 sources of the renderer's programs. Positions arrive in device
// pixels with y down; u_flip is 1 for a window and -1 for the offscreen path
// atlas, so both keep row 0 at the top of the picture.
#pragma once

namespace torvelane::ui::detail::shaders {

// Opens every program: GLSL wants #version ahead of any code, and the stage sources below carry
// none and call these helpers. Clip tests are half-open, so two clips that touch never both take a
// pixel. Radii run top-left, top-right, bottom-right, bottom-left, each cut to half the shorter
// side. In background(), params.x below 0.5 means plain c0; otherwise y is the angle in radians, 0
// pointing up, and z and w are the stops. At angle 0 in a 100-pixel-high box, t is 0 at the bottom
// and 1 at the top. Equal stops give a hard edge instead of a division by zero.
inline constexpr const char* COMMON = R"(#version 330 core
uniform vec2 u_viewport;
uniform float u_flip;
vec4 to_clip(vec2 p) {
  return vec4(p.x / u_viewport.x * 2.0 - 1.0, u_flip * (1.0 - p.y / u_viewport.y * 2.0), 0.0, 1.0);
}
bool outside(vec2 p, vec4 clip) {
  return p.x < clip.x || p.y < clip.y || p.x >= clip.x + clip.z || p.y >= clip.y + clip.w;
}
float corner_radius(vec2 q, vec4 radii, vec2 half_size) {
  float r = q.x < 0.0 ? (q.y < 0.0 ? radii.x : radii.w) : (q.y < 0.0 ? radii.y : radii.z);
  return min(r, min(half_size.x, half_size.y));
}
// Signed distance to a rounded rectangle, negative inside.
float rounded_sdf(vec2 p, vec2 origin, vec2 size, vec4 radii) {
  vec2 half_size = size * 0.5;
  vec2 q = p - (origin + half_size);
  float r = corner_radius(q, radii, half_size);
  vec2 d = abs(q) - half_size + r;
  return length(max(d, 0.0)) + min(max(d.x, d.y), 0.0) - r;
}
vec4 background(vec2 p, vec4 bounds, vec4 c0, vec4 c1, vec4 params) {
  if (params.x < 0.5) return c0;
  vec2 dir = vec2(sin(params.y), -cos(params.y));
  float len = abs(bounds.z * dir.x) + abs(bounds.w * dir.y);
  float t = dot(p - (bounds.xy + bounds.zw * 0.5), dir) / max(len, 1e-6) + 0.5;
  float span = params.w - params.z;
  t = span > 1e-6 ? clamp((t - params.z) / span, 0.0, 1.0) : (t < params.z ? 0.0 : 1.0);
  return mix(c0, c1, t);
}
)";

// Needs no vertex buffer for the corners: vertex ids 0 to 3 give (0,0), (1,0), (0,1) and (1,1),
// the order of a triangle strip. An instance must therefore be drawn with exactly four vertices
// counted from 0.
inline constexpr const char* VERTEX_COMMON = R"(
vec2 unit_corner() { return vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1)); }
)";

// Grows the rectangle by one pixel on each side, so bounds at x 10 with width 20 cover 9 to 31.
// The antialiased edge reaches half a pixel outside the bounds and would be cut off without this.
// v_bounds keeps the ungrown rectangle, since the fragment stage measures distances from the real
// edge.
inline constexpr const char* QUAD_VS = R"(
layout(location = 0) in vec4 a_bounds;
layout(location = 1) in vec4 a_clip;
layout(location = 2) in vec4 a_color0;
layout(location = 3) in vec4 a_color1;
layout(location = 4) in vec4 a_params;
layout(location = 5) in vec4 a_radii;
layout(location = 6) in vec4 a_border_widths;
layout(location = 7) in vec4 a_border_color;
out vec2 v_pos;
flat out vec4 v_bounds, v_clip, v_color0, v_color1, v_params, v_radii, v_border_widths, v_border_color;
void main() {
  vec2 p = a_bounds.xy - 1.0 + unit_corner() * (a_bounds.zw + 2.0);
  v_pos = p;
  v_bounds = a_bounds; v_clip = a_clip; v_color0 = a_color0; v_color1 = a_color1; v_params = a_params;
  v_radii = a_radii; v_border_widths = a_border_widths; v_border_color = a_border_color;
  gl_Position = to_clip(p);
}
)";

// Coverage is 0.5 on the edge, 1 half a pixel inside and 0 half a pixel outside. Border widths run
// top, right, bottom, left. Each inner radius loses the wider of its two adjoining borders: radius
// 8 beside widths 2 and 3 leaves 5, and never less than 0. When the borders leave no interior, the
// distance 1e6 makes the whole quad border. The border is laid over the fill with premultiplied
// alpha, so both colours must arrive premultiplied, and a translucent border shows the fill
// beneath.
inline constexpr const char* QUAD_FS = R"(
in vec2 v_pos;
flat in vec4 v_bounds, v_clip, v_color0, v_color1, v_params, v_radii, v_border_widths, v_border_color;
out vec4 frag;
void main() {
  if (outside(v_pos, v_clip)) discard;
  float coverage = clamp(0.5 - rounded_sdf(v_pos, v_bounds.xy, v_bounds.zw, v_radii), 0.0, 1.0);
  if (coverage <= 0.0) discard;
  vec4 color = background(v_pos, v_bounds, v_color0, v_color1, v_params);
  vec4 bw = v_border_widths;
  if (max(max(bw.x, bw.y), max(bw.z, bw.w)) > 0.0) {
    vec2 inner_origin = v_bounds.xy + vec2(bw.w, bw.x);
    vec2 inner_size = v_bounds.zw - vec2(bw.w + bw.y, bw.x + bw.z);
    vec4 inner_radii = max(v_radii - vec4(max(bw.w, bw.x), max(bw.y, bw.x), max(bw.y, bw.z), max(bw.w, bw.z)), 0.0);
    float inner = (inner_size.x > 0.0 && inner_size.y > 0.0)
        ? rounded_sdf(v_pos, inner_origin, inner_size, inner_radii) : 1e6;
    vec4 border = v_border_color * clamp(0.5 + inner, 0.0, 1.0);
    color = border + color * (1.0 - border.a);
  }
  frag = color * coverage;
}
)";

// The margin matches the three sigmas over which the fragment stage samples, plus one pixel for
// the plain antialiased edge used when sigma is near 0. With sigma 4 the quad grows by 13 pixels
// on each side; a smaller margin would cut the blur off in a visible line. Only the x component of
// a_sigma is read.
inline constexpr const char* SHADOW_VS = R"(
layout(location = 0) in vec4 a_bounds;
layout(location = 1) in vec4 a_clip;
layout(location = 2) in vec4 a_radii;
layout(location = 3) in vec4 a_color;
layout(location = 4) in vec4 a_sigma;
out vec2 v_pos;
flat out vec4 v_bounds, v_clip, v_radii, v_color;
flat out float v_sigma;
void main() {
  float margin = 3.0 * a_sigma.x + 1.0;
  vec2 p = a_bounds.xy - margin + unit_corner() * (a_bounds.zw + 2.0 * margin);
  v_pos = p;
  v_bounds = a_bounds; v_clip = a_clip; v_radii = a_radii; v_color = a_color; v_sigma = a_sigma.x;
  gl_Position = to_clip(p);
}
)";

// A Gaussian-blurred rounded rectangle: exact along x through erf, sampled
// along y (four steps across three sigmas each way).
inline constexpr const char* SHADOW_FS = R"(
in vec2 v_pos;
flat in vec4 v_bounds, v_clip, v_radii, v_color;
flat in float v_sigma;
out vec4 frag;
vec2 erf2(vec2 x) {
  vec2 s = sign(x), a = abs(x);
  x = 1.0 + (0.278393 + (0.230389 + 0.078108 * (a * a)) * a) * a;
  x *= x;
  return s - s / (x * x);
}
float gaussian(float x, float sigma) {
  return exp(-(x * x) / (2.0 * sigma * sigma)) / (sqrt(2.0 * 3.14159265) * sigma);
}
float blur_along_x(float x, float y, float sigma, float corner, vec2 half_size) {
  float delta = min(half_size.y - corner - abs(y), 0.0);
  float curved = half_size.x - corner + sqrt(max(0.0, corner * corner - delta * delta));
  vec2 integral = 0.5 + 0.5 * erf2((x + vec2(-curved, curved)) * (sqrt(0.5) / sigma));
  return integral.y - integral.x;
}
void main() {
  if (outside(v_pos, v_clip)) discard;
  vec2 half_size = v_bounds.zw * 0.5;
  vec2 p = v_pos - (v_bounds.xy + half_size);
  float alpha;
  if (v_sigma < 0.01) {
    alpha = clamp(0.5 - rounded_sdf(v_pos, v_bounds.xy, v_bounds.zw, v_radii), 0.0, 1.0);
  } else {
    float r = corner_radius(p, v_radii, half_size);
    float low = p.y - half_size.y, high = p.y + half_size.y;
    float start = clamp(-3.0 * v_sigma, low, high), end = clamp(3.0 * v_sigma, low, high);
    float step = (end - start) / 4.0;
    float y = start + step * 0.5;
    alpha = 0.0;
    for (int i = 0; i < 4; ++i) {
      alpha += blur_along_x(p.x, p.y - y, v_sigma, r, half_size) * gaussian(y, v_sigma) * step;
      y += step;
    }
  }
  frag = v_color * alpha;
}
)";

// Passes s and t on to the fragment stage, which fills where s^2 - t is negative. Corners (0,0),
// (0.5,0) and (1,1) bound a quadratic curve, while s = 0, t = 1 at all three corners gives a
// constant -1 and so a solid triangle. The three vertices of a triangle must carry the same layer
// and clip, because the geometry stage takes the layer from the first vertex and interpolates the
// clip distances between them.
inline constexpr const char* COVERAGE_VS = R"(
layout(location = 0) in vec4 a_vertex;  // x, y in device pixels; s, t
layout(location = 1) in vec4 a_clip;
layout(location = 2) in vec4 a_layer;
out vec2 g_pos;
out vec2 g_st;
flat out vec4 g_clip;
flat out int g_layer;
void main() {
  g_pos = a_vertex.xy;
  g_st = a_vertex.zw;
  g_clip = a_clip;
  g_layer = int(a_layer.x);
  gl_Position = to_clip(a_vertex.xy);
}
)";

// Each triangle goes to its path's layer of the atlas, clipped to the
// path's clip rectangle.
inline constexpr const char* COVERAGE_GS = R"(
layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;
in vec2 g_pos[];
in vec2 g_st[];
flat in vec4 g_clip[];
flat in int g_layer[];
out float gl_ClipDistance[4];
out vec2 v_st;
void main() {
  for (int i = 0; i < 3; ++i) {
    vec2 p = g_pos[i];
    vec4 c = g_clip[i];
    gl_ClipDistance[0] = p.x - c.x;
    gl_ClipDistance[1] = c.x + c.z - p.x;
    gl_ClipDistance[2] = p.y - c.y;
    gl_ClipDistance[3] = c.y + c.w - p.y;
    gl_Position = gl_in[i].gl_Position;
    gl_Layer = g_layer[0];
    v_st = g_st[i];
    EmitVertex();
  }
  EndPrimitive();
}
)";

// Coverage from curve coordinates: f = s^2 - t, its distance to the curve
// approximated by f / |grad f|.
inline constexpr const char* COVERAGE_FS = R"(
in vec2 v_st;
out vec4 frag;
void main() {
  float f = v_st.x * v_st.x - v_st.y;
  float len = length(vec2(dFdx(f), dFdy(f)));
  float a = len > 1e-6 ? clamp(0.5 - f / len, 0.0, 1.0) : (f < 0.0 ? 1.0 : (f > 0.0 ? 0.0 : 0.5));
  frag = vec4(a, 0.0, 0.0, 0.0);
}
)";

// Unlike QUAD_VS this adds no margin, since the atlas coverage is already antialiased. Whole-pixel
// bounds let each fragment floor to its own texel: a centre at 12.5 reads texel 12. The gradient
// is measured over a_path_bounds rather than the visible rectangle, so clipping a path does not
// shift its colours.
inline constexpr const char* PATH_SPRITE_VS = R"(
layout(location = 0) in vec4 a_bounds;  // visible rectangle, whole device pixels
layout(location = 1) in vec4 a_layer;   // the atlas layer holding its coverage
layout(location = 2) in vec4 a_path_bounds;
layout(location = 3) in vec4 a_color0;
layout(location = 4) in vec4 a_color1;
layout(location = 5) in vec4 a_params;
out vec2 v_pos;
flat out vec4 v_path_bounds, v_color0, v_color1, v_params;
flat out int v_layer;
void main() {
  vec2 p = a_bounds.xy + unit_corner() * a_bounds.zw;
  v_pos = p;
  v_layer = int(a_layer.x);
  v_path_bounds = a_path_bounds;
  v_color0 = a_color0; v_color1 = a_color1; v_params = a_params;
  gl_Position = to_clip(p);
}
)";

// The coverage lies in the atlas where the path lies on the screen.
inline constexpr const char* PATH_SPRITE_FS = R"(
uniform sampler2DArray u_atlas;
in vec2 v_pos;
flat in vec4 v_path_bounds, v_color0, v_color1, v_params;
flat in int v_layer;
out vec4 frag;
void main() {
  float coverage = texelFetch(u_atlas, ivec3(floor(v_pos), v_layer), 0).r;
  if (coverage <= 0.0) discard;
  frag = background(v_pos, v_path_bounds, v_color0, v_color1, v_params) * coverage;
}
)";

// Turns the corners about the sprite's centre, with the cosine in a_transform.x and the sine in y.
// An upright sprite needs (1, 0); (0, 0) would collapse it to a point. With (0, 1) an offset of
// (10, 0) becomes (0, 10), a quarter turn clockwise on the screen. v_pos is the turned position,
// tested against the upright clip, while v_local stays unturned so that rounded corners turn with
// the sprite. a_uv is in texels and divided by the texture size here.
inline constexpr const char* SPRITE_VS = R"(
uniform vec2 u_texture_size;
layout(location = 0) in vec4 a_bounds;
layout(location = 1) in vec4 a_clip;
layout(location = 2) in vec4 a_uv;
layout(location = 3) in vec4 a_color;
layout(location = 4) in vec4 a_transform;
layout(location = 5) in vec4 a_radii;
out vec2 v_pos;
out vec2 v_local;
out vec2 v_uv;
flat out vec4 v_clip, v_color, v_transform, v_radii, v_bounds;
void main() {
  vec2 corner = unit_corner();
  vec2 half_size = a_bounds.zw * 0.5;
  vec2 local = corner * a_bounds.zw;
  vec2 d = local - half_size;
  vec2 rotated = vec2(d.x * a_transform.x - d.y * a_transform.y, d.x * a_transform.y + d.y * a_transform.x);
  vec2 p = a_bounds.xy + half_size + rotated;
  v_pos = p;
  v_local = local;
  v_uv = (a_uv.xy + corner * a_uv.zw) / u_texture_size;
  v_clip = a_clip; v_color = a_color; v_transform = a_transform; v_radii = a_radii;
  v_bounds = vec4(0.0, 0.0, a_bounds.zw);
  gl_Position = to_clip(p);
}
)";

// The inputs both sprite programs read from SPRITE_VS.
inline constexpr const char* SPRITE_FS_INPUTS = R"(
uniform sampler2D u_texture;
in vec2 v_pos;
in vec2 v_local;
in vec2 v_uv;
flat in vec4 v_clip, v_color, v_transform, v_radii, v_bounds;
out vec4 frag;
)";

// Takes the red channel as coverage and scales all four colour channels by it, which keeps a
// premultiplied colour premultiplied. Corner radii and the z and w of the transform have no effect
// on these sprites.
inline constexpr const char* MONO_SPRITE_FS = R"(
void main() {
  if (outside(v_pos, v_clip)) discard;
  float a = texture(u_texture, v_uv).r;
  if (a <= 0.0) discard;
  frag = v_color * a;
}
)";

// Here v_transform.z above 0.5 turns the image grey and w is its opacity. The luminance weights
// add up to 1, so white stays white, and being linear they also hold for premultiplied colour.
// Corners are rounded in the sprite's own unturned coordinates.
inline constexpr const char* POLY_SPRITE_FS = R"(
void main() {
  if (outside(v_pos, v_clip)) discard;
  vec4 c = texture(u_texture, v_uv);
  if (v_transform.z > 0.5) {
    float grey = dot(c.rgb, vec3(0.2126, 0.7152, 0.0722));
    c.rgb = vec3(grey);
  }
  float coverage = clamp(0.5 - rounded_sdf(v_local, v_bounds.xy, v_bounds.zw, v_radii), 0.0, 1.0);
  frag = c * (v_transform.w * coverage);
}
)";

}  // namespace torvelane::ui::detail::shaders
