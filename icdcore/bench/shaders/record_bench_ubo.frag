#version 450
// The alternating-sets variant: the colour from a uniform buffer.
layout(set = 0, binding = 0) uniform Tint { vec4 tint; } u;
layout(location = 0) out vec4 color;
void main() {
    color = u.tint;
}
