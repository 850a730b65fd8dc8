#version 450
// The bound-set variant: a tint from a uniform buffer times a texture.
layout(set = 0, binding = 0) uniform Tint { vec4 tint; } u;
layout(set = 0, binding = 1) uniform sampler2D tex;
layout(location = 0) out vec4 color;
void main() {
    color = texture(tex, vec2(0.5)) * u.tint;
}
