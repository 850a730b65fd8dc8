#version 130
flat in vec4 a;
noperspective in vec4 b;
void main() {
    gl_FragColor = a + b;
}
