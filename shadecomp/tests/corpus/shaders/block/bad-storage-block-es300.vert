#version 300 es
buffer Data {
    float v;
};
void main() {
    gl_Position = vec4(v);
}
