#version 450
// The texture lit by one light from the upper left, behind the eye, over a
// quarter of ambient light.
layout(location = 0) in vec3 n;
layout(location = 1) in vec2 t;
layout(location = 0) out vec4 o;
layout(set = 0, binding = 0) uniform sampler2D tex;
void main() {
    const vec3 toLight = normalize(vec3(-0.5, -0.6, -1.0));
    const float d = max(dot(normalize(n), toLight), 0.0);
    o = vec4(texture(tex, t).rgb * (0.25 + 0.75 * d), 1.0);
}
