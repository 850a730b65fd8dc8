#version 300 es
uniform B {
    float k = 1.0;
};
void main() {
    gl_Position = vec4(k);
}
