#version 140
uniform B {
    vec4 k;
};
void main() {
    gl_Position = k;
}
