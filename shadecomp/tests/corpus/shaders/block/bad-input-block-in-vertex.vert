#version 320 es
in Data {
    vec4 p;
};
void main() {
    gl_Position = p;
}
