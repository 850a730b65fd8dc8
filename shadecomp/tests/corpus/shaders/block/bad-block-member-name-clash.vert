#version 300 es
float k;
uniform B {
    vec4 k;
};
void main() {
    gl_Position = k;
}
