#version 120
void main() {
    gl_FrontColor = gl_Color * gl_LightSource[0].diffuse;
    gl_TexCoord[0] = gl_TextureMatrix[0] * gl_MultiTexCoord0;
    gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex + vec4(gl_DepthRange.near);
}
