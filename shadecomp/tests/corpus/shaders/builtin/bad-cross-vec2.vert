#version 300 es
void main() {
    vec3 c = cross(vec2(1.0), vec2(0.0));
    gl_Position = vec4(c, 1.0);
}
