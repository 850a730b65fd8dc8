attribute mediump vec4 atrVertex;
attribute highp vec4 atrBoneIndex;
attribute highp vec4 atrBoneWeight;
uniform highp mat4 uniModelViewProjectionMatrix;
uniform highp mat3 uniBonesM[32];
uniform highp vec3 uniBonesT[32];
void main()
{
        ivec4 i = ivec4(atrBoneIndex);
        vec3 v = atrVertex.xyz;
        vec3 p = (uniBonesM[i.x] * v + uniBonesT[i.x]) * atrBoneWeight.x;
        p += (uniBonesM[i.y] * v + uniBonesT[i.y]) * atrBoneWeight.y;
        p += (uniBonesM[i.z] * v + uniBonesT[i.z]) * atrBoneWeight.z;
        p += (uniBonesM[i.w] * v + uniBonesT[i.w]) * atrBoneWeight.w;
        p = p / max(dot(atrBoneWeight, vec4(1.0)), 0.001);
        gl_Position = uniModelViewProjectionMatrix * vec4(p, 1.00000000);
}
