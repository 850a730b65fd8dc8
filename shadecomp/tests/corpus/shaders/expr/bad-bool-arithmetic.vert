#version 300 es
void main() {
    bool b = true + false;
    gl_Position = vec4(0.0);
}
