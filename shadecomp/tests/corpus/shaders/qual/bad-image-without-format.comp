#version 310 es
layout(local_size_x = 1) in;
layout(binding = 0) readonly uniform highp image2D img;
void main() {
    vec4 v = imageLoad(img, ivec2(0));
}
